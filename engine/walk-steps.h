// The steps the evaluator's three engines share: the walk
// (engine/interpreter.cpp), the step forms of tight loop bodies
// (engine/step-forms.cpp) and the expression trees
// (engine/expression-trees.cpp). The trees and the forms do what the walk
// does and hand over to it at any expression, so they take the walk's own
// steps: its quick push of an argument, its operator look-ahead, its
// inline arithmetic, its function body, its loop over the rest of a block.
// Those the hot paths inline live here; the rest are the walk's.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "base/system-throw.h"
#include "datatypes/actions.h"
#include "datatypes/function.h"
#include "engine/expression-scope.h"
#include "engine/interpreter.h"
#include "engine/tree-walk.h"
#include "generated/native-ids.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/code-forms.h"
#include "memory/collector.h"
#include "memory/interrupt.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/typed-access.h"
#include "memory/value-stack.h"

namespace vum::eval::steps {

using walk::ended;
using walk::peek_value;
using walk::self_evaluating;
using walk::series_count;
using walk::StorageGuard;

// Two cells bit for bit, in two loads each: the library's compare is a call
// on every cached site.
inline bool same_cell(const Cell* a, const Cell* b) {
    static_assert(sizeof(Cell) == 16);
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(a) + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// The value of a cell that evaluates without calling anything: a value
// that stands for itself, or a word whose value is neither a function, an
// operator nor unset. Copied to *out; false for anything else (the full
// step handles it). Tracing must be off: the full step reports what it
// fetches.
[[gnu::always_inline]] inline bool quick_value(const Cell* c, Cell* out) {
    uint8_t t = cell::type(c);
    if (self_evaluating[t]) {
        *out = *c;
        cell::clear_new_line(out);
        return true;
    }
    if (t != type_word) return false;
    const Cell* v = peek_value(c);
    if (!v) return false;
    uint8_t vt = cell::type(v);
    if (vt == type_unset || is_any_function_type(vt)) return false;
    *out = *v;
    return true;
}

// Where a call's arguments come from: the cells of a block (evaluated as
// the argument modes say).
struct Source {
    const Cell* block;  // stable
    int32_t position;
    int32_t end;
    ApplyMode apply;
    bool apply_one_cell_each;
    bool infix;
    // A C++ caller's refinements (call::Call), or null; while one of them
    // is filled, position and end index its values, taken as they stand.
    const call::Request* named = nullptr;
};

inline bool source_ended(const Source& s) { return !s.block || ended(s.block, s.position, s.end); }

// Pushes one argument of the given mode; `typeset` is the argument's
// cache entry.
void fetch_one(Source& src, uint32_t mode, const Cell& typeset, const Cell* function, const Cell* name,
               int32_t entry);

[[noreturn]] void type_error(const Cell* value, const Cell* function, const Cell* name, int32_t entry);

// The operators after a value, from the op! `op` that the word at position
// holds: the left operand is the value just made (at base when it is an
// argument, else in the frame's cell 0).
int32_t operator_steps(const Cell* block, int32_t position, int32_t end, Cell* base, bool as_argument,
                       const Cell* op);

// The operator `op` (the op! as it was read before its right operand ran)
// called on the two operands in hand, left and right on top of the stack,
// named by `word`; its result goes where the left operand's value went.
void call_operator_on_operands(Cell op, const Cell& word, const Cell* block, int32_t next, bool as_argument);

// A set-word's assignment of the value on top of the stack: the value it
// leaves (an object's change handler may have replaced it).
Cell assign(const Cell& set_word);

// The operator that the cell at position names, or null.
inline const Cell* operator_at(const Cell* block, int32_t position, int32_t end) {
    if (ended(block, position, end)) return nullptr;
    const Cell* c = series::cells_head(block->w2) + position;
    if (cell::type(c) != type_word) return nullptr;
    const Cell* v = peek_value(c);
    return v && cell::type(v) == type_op ? v : nullptr;
}

// The operator look-ahead: while the next cell is a word whose value is an
// op!, call it with the value just made as its left operand. Most values
// have no operator after them, so that test is inline.
[[gnu::always_inline]] inline int32_t infix_steps(const Cell* block, int32_t position, int32_t end, Cell* base,
                                                  bool as_argument) {
    const Cell* op = operator_at(block, position, end);
    return op ? operator_steps(block, position, end, base, as_argument, op) : position;
}

// One expression whose value is pushed. A value that stands for itself or
// a plain word's value needs no step of its own; operators after it still
// apply unless no_infix.
[[gnu::always_inline]] inline int32_t push_expression(const Cell* block, int32_t position, int32_t end, bool no_infix) {
    Cell* top = stack::s.args_top;
    if (!trace::on && quick_value(series::cells_head(block->w2) + position, stack::push_cell())) {
        position++;
        return no_infix ? position : infix_steps(block, position, end, top, true);
    }
    stack::s.args_top = top;
    return eval_expression(block, position, end, no_infix ? Flags(flag_as_argument | flag_no_infix) : flag_as_argument);
}

// A block's run into the current frame's result slot, through its trees
// or in the walk (engine/expression-trees.cpp).
void eval_in_frame(const Cell* held);
// One expression of a block that a native evaluates one at a time, through
// the block's trees or in the walk (engine/expression-trees.cpp).
int32_t eval_next_expression(const Cell* held, int32_t position, int32_t end);
// A function's body entered from its call node: defined with the trees
// (engine/expression-trees.cpp), whose call nodes alone enter a body so,
// and inline in each of their runs.
[[gnu::always_inline]] inline void eval_kept_body(const Cell* held, const forms::Node* call);

class TraceGuard {
public:
    explicit TraceGuard(uint32_t header) : saved_(trace::on), saved_paused_(trace::paused) {
        if (header & cell::flag_no_trace) trace::on = trace::paused = false;
        else if (header & cell::flag_trace) trace::on = trace::mask != 0, trace::paused = false;
    }
    ~TraceGuard() {
        trace::on = saved_;
        trace::paused = saved_paused_;
    }
    TraceGuard(const TraceGuard&) = delete;
    TraceGuard& operator=(const TraceGuard&) = delete;

private:
    bool saved_;
    bool saved_paused_;
};

// Evaluates an interpreted function's body in a body frame; the result goes
// to the function frame's result slot. Return and exit stop here; every
// other exit passes on. A compiled function's body frame carries the
// compiled mark, and its body, being compiled code, is not traced: no
// prolog or epilog either.
// kept: a call node's run, untraced; `call` is that node, which keeps the
// body's trees from one call to the next.
template <bool kept>
[[gnu::always_inline]] inline void body_caught(const Cell* body, const forms::Node* call) {
    // catch_codes' catch, here: no call of its own around the body's.
    uint32_t code = 0;
    bool out_of_memory = false;
    try {
        if (cell::type(body) != type_block) cell::make_unset(stack::s.args);
        else if constexpr (kept) eval_kept_body(body, call);
        else eval_in_frame(body);
    } catch (const sys::Throw& t) {
        if (t.code > sys::code_return) throw;
        code = t.code;
    } catch (const std::bad_alloc&) {
        // A C++ container of the runtime that could not grow: the script's
        // no-memory, raised once the unwinding has given that memory back.
        out_of_memory = true;
    }
    if (out_of_memory) errors::raise(err::internal::no_memory);
    if (code != 0) {
        if (code != sys::code_return && code != sys::code_exit) sys::rethrow();
        sys::clear_thrown();
    }
}

// A call that starts untraced, of a function without a trace mark of its
// own: TraceGuard's work then, which puts back a trace the body turned on.
class UntracedCall {
public:
    UntracedCall() = default;
    ~UntracedCall() { trace::on = trace::paused = false; }
    UntracedCall(const UntracedCall&) = delete;
    UntracedCall& operator=(const UntracedCall&) = delete;
};

// save_storage: the context's value word is saved here and put back when
// the body ends, however it ends (the call node's run); else the caller's
// guard does it. The arguments' evaluation before this leaves the word as
// it found it, every change to it being undone by its own guard.
template <bool save_storage>
[[gnu::always_inline]] inline void function_body(const Cell* function, const Cell* name,
                                                 const forms::Node* call = nullptr) {
    uint32_t base = stack::index_of(stack::s.args) + 1;
    std::optional<StorageGuard> storage;
    if constexpr (save_storage) storage.emplace(cell::function_context(function));
    context::context_cell(function->w1)->w2 = base;
    // The body's cell sits above the arguments and locals, out of the
    // context's reach; the body frame itself is the block's frame.
    Cell* body = stack::push_copy(series::cells_head(function->w3) + function::info_body);
    if (!(function->header & (cell::flag_trace | cell::flag_no_trace | cell::flag_compiled)) &&
        !(trace::on | trace::paused)) [[likely]] {
        // The trace guard and the code scope would change nothing, and no
        // prolog fires.
        UntracedCall untraced;
        Cell* caller = stack::s.args;
        // A call node's run (the one that saves the storage) made the
        // header with the node.
        if constexpr (save_storage) stack::push_frame_headed(cell::word_context(name), call->call_part.body_header);
        else stack::push_frame(name, stack::kind_body << stack::kind_shift);
        body_caught<save_storage>(body, call);
        if (trace::on) trace::fire(trace::ev_epilog, nullptr, -1, stack::s.args, name);
        stack::pop_frame_return(caller);
        return;
    }
    TraceGuard tracing(function->header);
    bool compiled = function::is_compiled(function);
    stack::push_frame(name, stack::kind_body << stack::kind_shift | (compiled ? stack::flag_compiled : 0u));
    trace::CodeScope untraced(compiled ? body->w2 : 0);
    if (trace::on) trace::fire(trace::ev_prolog, nullptr, -1, nullptr, name);
    body_caught<false>(body, nullptr);
    if (trace::on) trace::fire(trace::ev_epilog, nullptr, -1, stack::s.args, name);
    stack::pop_frame_return();
}

using eval::CurrentBlock;

// The walk's loop over a block's expressions from `position`, its end as
// the run found it; a compiled form hands over to it at any expression.
[[gnu::always_inline]] inline void walk_rest(const Cell* held, Cell* frame, int32_t position, int32_t tail) {
    uint32_t node = cell::series_node(held);
    while (position < tail) {
        interrupt::poll();
        gc::roots.current_expression = {node, uint32_t(position)};
        position = eval_expression(held, position, tail, flags_none);
        // Someone may have shortened the block.
        tail = std::min(tail, series_count(node));
        if (position < tail) stack::s.args_top = frame + 1;
    }
    if (trace::on) trace::fire(trace::ev_exit, held, tail, frame, nullptr);
}

// The operators whose integer and float case the evaluator does inline, with
// the same results as their actions and natives.
enum Fast : int32_t { fast_add, fast_subtract, fast_multiply, fast_compare_first };

// The inline case of an operator cell (an op! made from +, -, * or a
// comparison), read from the op! itself, or -1.
inline int32_t fast_of_operator(const Cell* v) {
    uint8_t source = uint8_t((v->header & cell::op_source_mask) >> cell::op_source_shift);
    if (source == type_action) {
        switch (int32_t(v->w1)) {
            case actions::slot_add: return fast_add;
            case actions::slot_subtract: return fast_subtract;
            case actions::slot_multiply: return fast_multiply;
            default: return -1;
        }
    }
    // equal? not-equal? strict-equal? lesser? greater? lesser-or-equal?
    // greater-or-equal?: consecutive natives.
    static_assert(native::greater_or_equal_q - native::equal_q == 6);
    if (source == type_native && v->w1 >= native::equal_q && v->w1 <= native::greater_or_equal_q)
        return fast_compare_first + int32_t(v->w1) - native::equal_q;
    return -1;
}

// Two integers: the operation in place, a sum, difference or product past
// 32 bits becoming a float as the integer actions do it; anything else goes
// to the general case.
[[gnu::always_inline]] inline bool apply_fast_inline(int32_t fast, Cell* left, const Cell* right) {
    uint8_t tl = cell::type(left), tr = cell::type(right);
    if (tl != type_integer || tr != type_integer) {
        // Integers and floats mixed: double arithmetic, as the float actions
        // do it (comparisons of floats keep their tolerance rules in the
        // natives).
        if (fast >= fast_compare_first || (tl != type_integer && tl != type_float) ||
            (tr != type_integer && tr != type_float))
            return false;
        double a = tl == type_integer ? double(cell::get_integer(left)) : cell::get_double(left);
        double b = tr == type_integer ? double(cell::get_integer(right)) : cell::get_double(right);
        cell::make_float(left, fast == fast_add ? a + b : fast == fast_subtract ? a - b : a * b);
        return true;
    }
    int32_t a = cell::get_integer(left), b = cell::get_integer(right), r = 0;
    switch (fast) {
        case fast_add:
            if (__builtin_add_overflow(a, b, &r)) cell::make_float(left, double(a) + double(b));
            else cell::make_integer(left, r);
            return true;
        case fast_subtract:
            if (__builtin_sub_overflow(a, b, &r)) cell::make_float(left, double(a) - double(b));
            else cell::make_integer(left, r);
            return true;
        case fast_multiply:
            if (__builtin_mul_overflow(a, b, &r)) cell::make_float(left, double(a) * double(b));
            else cell::make_integer(left, r);
            return true;
        default:
            break;
    }
    bool result = false;
    switch (fast - fast_compare_first + native::equal_q) {
        case native::equal_q: result = a == b; break;
        case native::not_equal_q: result = a != b; break;
        case native::strict_equal_q: result = a == b; break;
        case native::lesser_q: result = a < b; break;
        case native::greater_q: result = a > b; break;
        case native::lesser_or_equal_q: result = a <= b; break;
        case native::greater_or_equal_q: result = a >= b; break;
    }
    cell::make_logic(left, result);
    return true;
}

// The types a word's value may have for the word to be read as a value:
// not unset, nothing that a word calls.
constexpr std::array<bool, 256> plain_types = [] {
    std::array<bool, 256> a{};
    a.fill(true);
    for (uint8_t t : {type_unset, type_native, type_action, type_function, type_routine, type_op}) a[t] = false;
    return a;
}();

inline bool plain_value(const Cell* v) { return plain_types[cell::type(v)]; }

}  // namespace vum::eval::steps
