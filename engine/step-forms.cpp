// The step forms of tight loop bodies: a block's expressions as flat steps
// of values, words, inline operators and assignments, which while and
// foreach run with their words' cells found once for the whole loop.
//
// A form runs a block the walk would run, expression by expression, with
// the same result in the frame's cell 0, the same current expression and
// the same interrupt polls. It makes no frame because the expressions it
// computes itself are those the walk computes without one: values, words
// holding plain values, integer operators done inline, assignments to
// words that need no change mark. Anything else, and any guard that fails,
// is a generic step: the walk runs that one expression. Word values are
// read where the walk reads them; the cells and bindings are trusted while
// the code epoch is the one the form was checked under, since every write
// to the block bumps it.

#include <algorithm>
#include <array>

#include "engine/interpreter.h"
#include "engine/tree-walk.h"
#include "engine/walk-steps.h"
#include "generated/native-ids.h"
#include "memory/code-forms.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/interrupt.h"
#include "memory/series.h"
#include "memory/typed-access.h"
#include "memory/value-stack.h"

namespace vum::eval {

using namespace steps;

namespace {

bool operand_cell(const Cell* c, forms::Operand* out) {
    uint8_t t = cell::type(c);
    out->cell = *c;
    if (t == type_word) {
        out->is_word = true;
        return true;
    }
    if (!self_evaluating[t]) return false;
    out->is_word = false;
    cell::clear_new_line(&out->cell);
    return true;
}

// The step for the expression at `position`: computed when its shape is
// one the form does itself, with the operators the words hold now; else
// generic.
forms::Step compile_step(uint32_t node, int32_t position) {
    const Cell* cells = series::cells_head(node);
    int32_t n = series_count(node);
    forms::Step s{};
    s.start = position;
    s.next = -1;
    int32_t p = position;
    if (cell::type(cells + p) == type_set_word) {
        if (p + 1 >= n) return s;
        s.has_target = true;
        s.target = cells[p];
        p++;
    }
    if (!operand_cell(cells + p, &s.first)) return s;
    p++;
    while (p < n && cell::type(cells + p) == type_word) {
        const Cell* v = peek_value(cells + p);
        if (!v || cell::type(v) != type_op) break;  // the next expression's word
        int32_t fast = fast_of_operator(v);
        if (fast < 0 || p + 1 >= n || s.operators == forms::max_operators) return s;
        int32_t k = s.operators;
        if (!operand_cell(cells + p + 1, &s.right[k])) return s;
        s.op_word[k] = cells[p];
        s.op_value[k] = *v;
        s.fast[k] = fast;
        s.operators++;
        p += 2;
    }
    if (p < n && cell::type(cells + p) == type_word) {
        s.has_follower = true;
        s.follower = cells[p];
    }
    s.computed = true;
    s.next = p;
    return s;
}

// A word's value as the walk's quick step takes it, or false when the walk
// would do more (call, raise).
inline bool load_operand(const forms::Operand& o, Cell* out) {
    if (!o.is_word) {
        *out = o.cell;
        return true;
    }
    const Cell* v = peek_value(&o.cell);
    if (!v) return false;
    uint8_t t = cell::type(v);
    if (t == type_unset || is_any_function_type(t)) return false;
    *out = *v;
    return true;
}

// The cells above the frame the walk's pushes for a computed step check
// for room (push_cell fails when the cell after it is the limit): an
// assignment's value pushed above the frame, an operator's right operand
// above its left; a lone value goes to the frame unchecked. A form that
// leaves the step to the walk where this room is missing lets the walk
// raise the stack overflow exactly where it does.
inline int32_t walk_room(bool has_target, int32_t operators) {
    if (!has_target && operators == 0) return 0;
    return 1 + int32_t(has_target) + int32_t(operators > 0);
}

// Runs a computed step into the frame's cell 0; false, having changed
// nothing, when the walk must take the expression.
inline bool run_computed(const forms::Step& s, Cell* frame) {
    if (frame + walk_room(s.has_target, s.operators) >= stack::s.args_limit) return false;
    Cell value;
    if (!load_operand(s.first, &value)) return false;
    for (int32_t k = 0; k < s.operators; k++) {
        const Cell* op = peek_value(&s.op_word[k]);
        if (!op || !same_cell(op, &s.op_value[k])) return false;
        Cell right;
        if (!load_operand(s.right[k], &right)) return false;
        // Numbers as the walk's inline case has them (a sum past 32 bits
        // becomes a float there too); other types call the operator.
        if (!apply_fast_inline(s.fast[k], &value, &right)) return false;
    }
    if (s.has_follower) {
        const Cell* v = peek_value(&s.follower);
        if (v && cell::type(v) == type_op) return false;
    }
    if (s.has_target) {
        Cell* slot = peek_value(&s.target);
        if (!slot || context::notifies(cell::word_context(&s.target))) return false;
        *slot = value;
    }
    *frame = value;
    stack::s.args_top = frame + 1;
    return true;
}

// The form for the block in `held`, made when the mode allows it now.
forms::Form* form_for(uint32_t node, bool again) {
    uint32_t index = series::form_of(node);
    if (index) return forms::at(index);
    if (forms::mode == forms::Mode::on && !again) return nullptr;
    return forms::make(node);
}

}  // namespace

void eval_in_current_frame_compiled(const Cell* held, bool again) {
    if (forms::mode == forms::Mode::off || trace::on || trace::paused) return eval_in_frame(held);
    uint32_t node = cell::series_node(held);
    forms::Form* form = form_for(node, again);
    if (!form) return eval_in_frame(held);
    uint64_t epoch = series::code_epoch;
    if (form->epoch != epoch) {
        // Something may have changed the cells: the steps are made again as
        // the runs reach them.
        form->steps.clear();
        form->epoch = epoch;
        if (forms::mode == forms::Mode::verify) form->snapshot = forms::snapshot(node);
    } else if (forms::mode == forms::Mode::verify) {
        forms::check_unchanged(form->snapshot, "a block's entry");
    }
    Cell* frame = stack::s.args;
    int32_t tail = series_count(node);
    int32_t position = std::min(cell::series_index(held), tail);
    cell::make_unset(frame);
    stack::s.args_top = frame + 1;
    CurrentBlock current;
    interrupt::poll();
    size_t i = 0;
    // A block entered past its head runs in the walk until it reaches a
    // step's start.
    while (position < tail) {
        if (i == form->steps.size()) form->steps.push_back(compile_step(node, position));
        if (form->steps[i].start != position) break;
        interrupt::poll();
        gc::roots.current_expression = {node, uint32_t(position)};
        const forms::Step& s = form->steps[i];
        if (s.computed && run_computed(s, frame)) {
            position = s.next;
            i++;
            continue;
        }
        position = eval_expression(held, position, tail, flags_none);
        tail = std::min(tail, series_count(node));
        if (position < tail) stack::s.args_top = frame + 1;
        // The expression may have called anything: the form goes on only
        // while nothing touched code.
        if (series::code_epoch != epoch || trace::on || trace::paused) break;
        if (forms::mode == forms::Mode::verify) forms::check_unchanged(form->snapshot, "a call's return");
        i++;
    }
    walk_rest(held, frame, position, tail);
}


namespace {

// A computed step with its words' cells found: valid while nothing is
// called and nothing allocates, which holds while a loop runs only these.
struct Resolved {
    const Cell* first;  // the value cell, or the constant
    bool first_word;
    int32_t operators;
    int32_t fast[forms::max_operators];
    const Cell* right[forms::max_operators];
    bool right_word[forms::max_operators];
    Cell* target;
    // Where the one-operator case writes: the target, else the frame; only
    // the block's last expression leaves its value in the frame as well
    // (a handover puts the value before it there).
    Cell* out;
    bool to_frame;
    int32_t start;
};
constexpr int32_t max_resolved = 16;

struct ResolvedBlock {
    Resolved steps[max_resolved];
    int32_t count = 0;
    // The stack room the walk checks for the block's pushes (walk_room).
    int32_t room = 0;
};

// Brings the form up to the code epoch (verify mode compares its snapshot).
void check_form(forms::Form* form) {
    uint64_t epoch = series::code_epoch;
    if (form->epoch != epoch) {
        form->steps.clear();
        form->epoch = epoch;
        if (forms::mode == forms::Mode::verify) form->snapshot = forms::snapshot(form->node);
    } else if (forms::mode == forms::Mode::verify) {
        forms::check_unchanged(form->snapshot, "a loop's entry");
    }
}

inline bool resolve_operand(const forms::Operand& o, const Cell** cell, bool* is_word) {
    *is_word = o.is_word;
    if (!o.is_word) {
        *cell = &o.cell;
        return true;
    }
    *cell = peek_value(&o.cell);
    return *cell != nullptr;
}

// Every step of the block, computed, with its words' cells and operators
// checked now; false when any is not (the loop then runs block by block).
bool resolve_block(const Cell* held, forms::Form* form, Cell* frame, ResolvedBlock* out) {
    uint32_t node = form->node;
    int32_t tail = series_count(node);
    int32_t position = cell::series_index(held);
    if (position >= tail) return false;
    // The steps first: constants are read from them where they lie.
    size_t i = 0;
    for (int32_t at = position; at < tail; i++) {
        if (i == form->steps.size()) form->steps.push_back(compile_step(node, at));
        const forms::Step& s = form->steps[i];
        if (!s.computed || s.start != at || i == size_t(max_resolved)) return false;
        at = s.next;
    }
    i = 0;
    while (position < tail) {
        const forms::Step& s = form->steps[i];
        Resolved& r = out->steps[out->count++];
        r.start = s.start;
        if (!resolve_operand(s.first, &r.first, &r.first_word)) return false;
        r.operators = s.operators;
        for (int32_t k = 0; k < s.operators; k++) {
            const Cell* op = peek_value(&s.op_word[k]);
            if (!op || !same_cell(op, &s.op_value[k])) return false;
            r.fast[k] = s.fast[k];
            if (!resolve_operand(s.right[k], &r.right[k], &r.right_word[k])) return false;
        }
        if (s.has_follower) {
            const Cell* v = peek_value(&s.follower);
            if (v && cell::type(v) == type_op) return false;
        }
        r.target = nullptr;
        if (s.has_target) {
            r.target = peek_value(&s.target);
            if (!r.target || context::notifies(cell::word_context(&s.target))) return false;
        }
        out->room = std::max(out->room, walk_room(s.has_target, s.operators));
        position = s.next;
        i++;
    }
    for (int32_t k = 0; k < out->count; k++) {
        Resolved& r = out->steps[k];
        r.out = r.target ? r.target : frame;
        r.to_frame = r.target && k == out->count - 1;
    }
    return true;
}

// One resolved step into the frame; false, having changed nothing, when
// the walk must take it.
[[gnu::always_inline]] inline bool run_resolved(const Resolved& r, Cell* frame) {
    // The usual step, one operator on two numbers, without the general
    // loop; the result's cell is the left operand's with the operator's
    // result written as the inline case writes it.
    if (r.operators == 1) {
        const Cell* a = r.first;
        const Cell* b = r.right[0];
        uint8_t ta = cell::type(a), tb = cell::type(b);
        Cell* out = r.out;
        int32_t fast = r.fast[0];
        if (ta == type_integer && tb == type_integer) {
            int32_t x = cell::get_integer(a), y = cell::get_integer(b), z = 0;
            bool result = false;
            // One dispatch over every case: fast_compare_first + k is the
            // k-th of the consecutive comparison natives from equal?.
            switch (fast) {
                case fast_add:
                    if (__builtin_add_overflow(x, y, &z)) goto general;
                    goto integer;
                case fast_subtract:
                    if (__builtin_sub_overflow(x, y, &z)) goto general;
                    goto integer;
                case fast_multiply:
                    if (__builtin_mul_overflow(x, y, &z)) goto general;
                    goto integer;
                case fast_compare_first + native::equal_q - native::equal_q: result = x == y; break;
                case fast_compare_first + native::not_equal_q - native::equal_q: result = x != y; break;
                case fast_compare_first + native::strict_equal_q - native::equal_q: result = x == y; break;
                case fast_compare_first + native::lesser_q - native::equal_q: result = x < y; break;
                case fast_compare_first + native::greater_q - native::equal_q: result = x > y; break;
                case fast_compare_first + native::lesser_or_equal_q - native::equal_q: result = x <= y; break;
                case fast_compare_first + native::greater_or_equal_q - native::equal_q: result = x >= y; break;
                default: goto general;
            }
            *out = *a;
            cell::make_logic(out, result);
            if (r.to_frame) *frame = *out;
            return true;
        integer:
            *out = *a;
            cell::make_integer(out, z);
            if (r.to_frame) *frame = *out;
            return true;
        } else if (fast < fast_compare_first && (ta == type_integer || ta == type_float) &&
                   (tb == type_integer || tb == type_float)) {
            double x = ta == type_integer ? double(cell::get_integer(a)) : cell::get_double(a);
            double y = tb == type_integer ? double(cell::get_integer(b)) : cell::get_double(b);
            double z = fast == fast_add ? x + y : fast == fast_subtract ? x - y : x * y;
            *out = *a;
            cell::make_float(out, z);
            if (r.to_frame) *frame = *out;
            return true;
        }
    }
general:
    if (r.first_word && !plain_value(r.first)) return false;
    Cell value = *r.first;
    for (int32_t k = 0; k < r.operators; k++) {
        if (r.right_word[k] && !plain_value(r.right[k])) return false;
        if (!apply_fast_inline(r.fast[k], &value, r.right[k])) return false;
    }
    if (r.target) *r.target = value;
    *frame = value;
    return true;
}

// The block's steps from its entry; the position of the one refused, or -1.
[[gnu::always_inline]] inline int32_t run_resolved_block(const ResolvedBlock& b, Cell* frame) {
    cell::make_unset(frame);
    // One poll a run: a request waits at most one block's few steps, and
    // the walk takes it from the block's first expression.
    if (interrupt::requested.load(std::memory_order_relaxed)) [[unlikely]]
        return b.steps[0].start;
    for (int32_t i = 0; i < b.count; i++) {
        if (!run_resolved(b.steps[i], frame)) [[unlikely]] {
            // The frame holds the value of the expression before, as in
            // the walk.
            if (i > 0 && !b.steps[i - 1].to_frame && b.steps[i - 1].target) *frame = *b.steps[i - 1].target;
            return b.steps[i].start;
        }
    }
    return -1;
}

}  // namespace

LoopStop run_while_compiled(const Cell* condition, const Cell* body, Cell* frame, bool again) {
    LoopStop stop{LoopStop::not_run, 0};
    if (forms::mode == forms::Mode::off || trace::on || trace::paused) return stop;
    forms::Form* cf = form_for(cell::series_node(condition), again);
    if (!cf) return stop;
    forms::Form* bf = form_for(cell::series_node(body), again);
    if (!bf) return stop;
    check_form(cf);
    check_form(bf);
    ResolvedBlock c, b;
    if (!resolve_block(condition, cf, frame, &c) || !resolve_block(body, bf, frame, &b)) return stop;
    // The frame stays where it is for the whole loop: room for the walk's
    // pushes now is room on every run.
    if (frame + std::max(c.room, b.room) >= stack::s.args_limit) return stop;
    stack::s.args_top = frame + 1;
    for (;;) {
        int32_t at = run_resolved_block(c, frame);
        if (at >= 0) return {LoopStop::in_condition, at};
        uint8_t t = cell::type(frame);
        // Only a true value goes on here; false, none and unset (an error)
        // are the native's to judge.
        if (t == type_none || t == type_unset || (t == type_logic && !cell::logic_value(frame)))
            return {LoopStop::condition_done, 0};
        at = run_resolved_block(b, frame);
        if (at >= 0) return {LoopStop::in_body, at};
    }
}

LoopStop run_foreach_compiled(Cell* series, const Cell* word, const Cell* body, Cell* frame, bool again) {
    LoopStop stop{LoopStop::not_run, 0};
    if (forms::mode == forms::Mode::off || trace::on || trace::paused) return stop;
    if (cell::type(series) != type_block || cell::type(word) != type_word) return stop;
    // The word's slot is stored into directly only where the loop's own
    // setter would store into it directly.
    const uint32_t ctx = cell::word_context(word);
    if (ctx == 0 || context::notifies(ctx) || cell::word_index(word) < 0 ||
        cell::context_values(context::context_cell(ctx)) == 0)
        return stop;
    forms::Form* bf = form_for(cell::series_node(body), again);
    if (!bf) return stop;
    check_form(bf);
    ResolvedBlock b;
    if (!resolve_block(body, bf, frame, &b) || frame + b.room >= stack::s.args_limit) return stop;
    // Nothing below calls or allocates, so the word's slot, the block's
    // cells and the resolved operands stay where they are.
    Cell* slot = context::word_value_address(word, ctx);
    const uint32_t node = cell::series_node(series);
    stack::s.args_top = frame + 1;
    for (;;) {
        int32_t index = cell::series_index(series);
        if (index >= series_count(node)) return {LoopStop::finished, 0};
        *slot = series::cells_head(node)[index];
        cell::set_series_index(series, index + 1);
        int32_t at = run_resolved_block(b, frame);
        if (at >= 0) return {LoopStop::in_body, at};
    }
}

}  // namespace vum::eval
