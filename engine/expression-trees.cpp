// The expression trees. A block that runs a second time gets trees for its
// expressions (see forms::Node): a node does at its position what the walk
// does there, with the frames, stack cells and current expression the walk
// makes, and gives the position to the walk itself when its guard fails: a
// word's value is read where the walk reads it and compared with the one
// the node was made for; the code epoch and the node's position are
// compared before each node. Whatever the walk then does, it does from the
// stack it would have had, so its errors are its own.

#include <algorithm>
#include <array>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/typeset.h"
#include "engine/action-front-ends.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "engine/routine-call.h"
#include "engine/tree-walk.h"
#include "engine/walk-steps.h"
#include "memory/code-forms.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/interrupt.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/typed-access.h"
#include "memory/value-stack.h"

namespace vum::eval {

using namespace steps;
using walk::check_push_room;
using walk::deliver;

namespace {

constexpr int32_t max_tree_depth = 48;
// The cells the walk pushes for a path that calls a function, below the
// function it pushes: the path, then eval_path's six (the path again, the
// value to set, the current value, its parent, the previous element, the
// selector).
constexpr int32_t call_in_path_cells = 7;

// A call node's argument types: the typesets, kept for the walk's fetch,
// and each typeset's 96 bits, past them none, with each byte's bits turned
// round (a typeset's byte holds its first type in its high bit), so that
// type t is bit t of the four words.
void set_types(forms::Node::Call& c, std::vector<Cell> types, forms::Trees& t) {
    std::vector<uint64_t> bits(types.size() * 4, 0);
    for (size_t k = 0; k < types.size(); k++) {
        uint64_t* w = &bits[k * 4];
        cell::Payload typeset = cell::payload(&types[k]);
        std::memcpy(w, typeset.words, 12);
        for (int32_t i = 0; i < 2; i++) {
            uint64_t v = w[i];
            v = (v >> 1 & 0x5555555555555555u) | (v & 0x5555555555555555u) << 1;
            v = (v >> 2 & 0x3333333333333333u) | (v & 0x3333333333333333u) << 2;
            w[i] = (v >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (v & 0x0F0F0F0F0F0F0F0Fu) << 4;
        }
    }
    c.type_bits = t.copy(bits);
    c.types = t.copy(types);
}

// A marshalled routine's plan (see plan_routine), kept by the call node
// when its spec and type blocks can join the barrier; else none, and the
// call reads the spec as call_routine does.
void plan_routine_call(const Cell* routine, forms::Node::Call& c, forms::Trees& t) {
    std::vector<int32_t> plan;
    std::vector<Cell> words;
    std::vector<uint32_t> blocks;
    if (!plan_routine(routine, plan, words, blocks)) return;
    for (uint32_t b : blocks)
        if (!series::has_form(b) && !forms::make(b)) return;
    c.routine_plan = t.copy(plan);
    c.routine_words = t.copy(words);
}

// What a call node needs from the function's argument list: built, and
// leading with arguments that are evaluated; the frame's padding as
// push_padding makes it. False when the node would not fit.
bool call_shape(const Cell* value, forms::Node* x, forms::Trees& t) {
    uint8_t type = cell::type(value);
    const Cell* cached = series::cells_head(cell::function_info(value)) + function::info_arguments;
    if (cell::type(cached) != type_block) {
        x->unbuilt = true;
        return false;
    }
    forms::Node::Call& c = x->call_part;
    // A routine's frame is a native's, its padding a function's (its
    // argument list ends with its count of locals).
    bool is_native = type != type_function;
    bool is_routine = type == type_routine;
    if (is_native && !is_routine) {
        c.native = type == type_native ? natives::native_at(cell::native_slot(value))
                                       : natives::front_end_at(cell::native_slot(value));
        if (!c.native) return false;
    }
    uint32_t cache = cell::series_node(cached);
    int32_t entries = series_count(cache) - 1;
    const Cell* entry = series::cells_head(cache);
    int32_t j = 0;
    std::vector<Cell> types;
    for (; j < entries && cell::type(entry + j) == type_typeset; j++) {
        if ((entry[j].header & cell::arg_mode_mask) >> cell::arg_mode_shift != cell::arg_evaluated) return false;
        types.push_back(entry[j]);
    }
    std::vector<Cell> padding;
    Cell none, off;
    cell::make_none(&none);
    cell::make_logic(&off, false);
    if (is_native && !is_routine) {
        c.refinement_count = cell::get_integer(entry + entries);
        if (c.refinement_count > 64) return false;
        for (int32_t k = entries - j - c.refinement_count; k > 0; k--) padding.push_back(none);
    } else {
        for (int32_t k = j; k < entries; k++) padding.push_back(cell::type(entry + k) == type_refinement ? off : none);
        int32_t locals = cell::get_integer(entry + entries);
        for (int32_t i = 0; i < locals; i++) padding.push_back(i == 0 ? off : none);
    }
    // A call without arguments still owns its result slot.
    if (j == 0 && padding.empty()) {
        Cell unset;
        cell::make_unset(&unset);
        padding.push_back(unset);
    }
    c.is_native = is_native;
    c.is_routine = is_routine;
    // The name the call's frames carry: a method's field word (set before
    // this), else the word itself.
    uint32_t symbol = uint32_t(cell::word_symbol(cell::type(&c.path.name) != 0 ? &c.path.name : &x->cell));
    uint32_t compiled = function::is_compiled(value) ? stack::flag_compiled : 0u;
    c.frame_header = stack::frame_head(
        is_native ? stack::kind_native << stack::kind_shift : stack::kind_function << stack::kind_shift | compiled,
        symbol);
    c.body_header = stack::frame_head(stack::kind_body << stack::kind_shift, symbol);
    c.frame_name = cell::type(&c.path.name) != 0 ? c.path.name : x->cell;
    c.frame_name.header = type_word;
    c.mandatory = j;
    c.padding_count = int32_t(padding.size());
    set_types(c, std::move(types), t);
    c.padding = t.copy(padding);
    if (is_routine && !(value->header & cell::flag_routine_direct)) plan_routine_call(value, c, t);
    return true;
}

// A refined_call's facts, after call_shape has read the native's (c):
// where each refinement the path names (elements e[1] to e[count - 1])
// puts its arguments, as fetch_arguments places them. False for a path
// element that is not a plain word, a refinement named twice or not the
// native's, or an argument not evaluated: the walk's, which says so.
bool refine_shape(const Cell* value, const Cell* e, int32_t count, forms::Node::Call& c, forms::Trees& t) {
    uint32_t cache = cell::series_node(series::cells_head(cell::function_info(value)) + function::info_arguments);
    int32_t entries = series_count(cache) - 1;
    const Cell* entry = series::cells_head(cache);
    int32_t j = c.mandatory;
    // The slot of each entry past the mandatory ones: a refinement takes
    // none, so its position is its first argument's.
    std::vector<int32_t> slot(size_t(entries), 0);
    std::vector<int32_t> given(size_t(c.refinement_count), -1);
    std::vector<int32_t> ordinal_at(size_t(entries), -1);
    int32_t next = j;
    int32_t ordinal = 0;
    for (int32_t k = j; k < entries; k++) {
        slot[size_t(k)] = next;
        if (cell::type(entry + k) == type_refinement) ordinal_at[size_t(k)] = ordinal++;
        else next++;
    }
    if (ordinal != c.refinement_count) return false;
    std::vector<Cell> types(c.types, c.types + j);
    std::vector<int32_t> arguments;
    for (int32_t i = 1; i < count; i++) {
        if (cell::type(e + i) != type_word) return false;
        int32_t symbol = symbols::resolve(int32_t(cell::word_symbol(e + i)));
        int32_t k = j;
        while (k < entries && !(cell::type(entry + k) == type_refinement &&
                                symbols::resolve(int32_t(cell::word_symbol(entry + k))) == symbol))
            k++;
        if (k >= entries) return false;
        int32_t o = ordinal_at[size_t(k)];
        if (given[size_t(o)] >= 0) return false;
        given[size_t(o)] = slot[size_t(k)];
        for (int32_t a = k + 1; a < entries && cell::type(entry + a) == type_typeset; a++) {
            if ((entry[a].header & cell::arg_mode_mask) >> cell::arg_mode_shift != cell::arg_evaluated) return false;
            arguments.push_back(slot[size_t(a)]);
            arguments.push_back(a);
            types.push_back(entry[a]);
        }
    }
    c.refined_arguments = int32_t(arguments.size() / 2);
    given.insert(given.end(), arguments.begin(), arguments.end());
    c.refined = t.copy(given);
    set_types(c, std::move(types), t);
    return true;
}

// A word bound to a context without a slot of its own, spelled `self`:
// the walk reads it as the context's owner.
inline bool is_self_word(const Cell* w) {
    return cell::word_context(w) != 0 && cell::word_index(w) == -1 &&
           cell::word_symbol(w) == runtime_symbols::id(runtime_symbols::sym_self);
}

// Whether the cell at `q` of the block can start no operator: none there, or
// no word.
inline bool plain_after(uint32_t node, int32_t q) {
    return q >= 0 && (q >= series_count(node) || cell::type(series::cells_head(node) + q) != type_word);
}

// Whether an argument node pushes its own cell and nothing else: a value
// with no operator and no word after it.
inline bool constant_argument(const forms::Node* a) {
    return a->kind == forms::Node::value && a->ops_count == 0 && a->plain_after;
}

// At a node's end, with the epoch it was made under holding: no operator
// follows, because the caller's end comes first or the word after it does
// not hold an op! now. False when the node knows no word after it.
[[gnu::always_inline]] inline bool no_operator_after(const forms::Node* x, int32_t end) {
    if (!x->word_after) return false;
    if (x->end >= end) return true;
    const Cell* v = peek_value(&x->after);
    return !v || cell::type(v) != type_op;
}

// operator_at's look-ahead at a node's end, the epoch holding, for a node
// with a word after it: the cell there is that word, so only its value is
// read.
[[gnu::always_inline]] inline int32_t operators_after(const Cell* block, const forms::Node* x, int32_t position,
                                                      int32_t end, Cell* base, bool as_argument) {
    if (position >= end) return position;
    const Cell* v = peek_value(&x->after);
    if (!v || cell::type(v) != type_op) return position;
    return operator_steps(block, position, end, base, as_argument, v);
}

// The arguments of a call node whose type check can be made once: constants
// of a type the argument takes.
uint32_t typed_constants(const forms::Node& x, const std::vector<const forms::Node*>& children) {
    uint32_t bits = 0;
    for (size_t j = 0; j < children.size() && j < 32; j++)
        if (constant_argument(children[j]) &&
            typeset::has_type(x.call_part.types + j, cell::type(&children[j]->cell)))
            bits |= 1u << j;
    return bits;
}

// The natives that run code given to them or leave through the frames
// (the conditionals and loops, the function makers, do and the
// evaluation natives, parse, the non-local exits, try and catch, call,
// apply): their calls keep the general node, whose steps they were
// written against. Through a path with refinements they take the
// refined_call, which reports the call's end as the walk does should their
// code turn tracing on.
constexpr std::array<bool, size_t(native_id_count) + 1> runs_code = [] {
    std::array<bool, size_t(native_id_count) + 1> a{};
    for (int32_t id = native::if_; id <= native::set; id++) a[size_t(id)] = true;
    for (int32_t id : {native::reduce, native::compose, native::bind, native::in, native::parse, native::construct,
                       native::try_, native::break_, native::continue_, native::exit, native::return_, native::throw_,
                       native::catch_, native::extend, native::wait, native::call, native::recycle, native::transcode,
                       native::apply})
        a[size_t(id)] = true;
    return a;
}();

// A call node that may be a native_call: a native or action of one to
// three arguments that runs no code of its own, its arguments' nodes (made)
// each a value, a word other than `self` or, last, another native_call
// (`append s form i`), whose run the row calls in place of the general
// node's loop and run_node's dispatch. A call with any other argument keeps
// the general node: pushing the others after the row would cost it more
// than the row saves.
bool fixed_native(const forms::Node& x, const std::vector<const forms::Node*>& children) {
    const forms::Node::Call& c = x.call_part;
    if (!c.is_native || c.is_routine || c.conditional || c.mandatory < 1 || c.mandatory > 3 || x.count != c.mandatory) return false;
    for (size_t j = 0; j < children.size(); j++) {
        const forms::Node* a = children[j];
        if (a->kind == forms::Node::value || (a->kind == forms::Node::word && !a->word_part.self_word)) continue;
        if (j + 1 == children.size() && forms::Node::is_native_call(a->kind)) continue;
        return false;
    }
    if (cell::type(&c.cached) != type_native) return true;
    uint32_t id = cell::native_slot(&c.cached);
    return id >= runs_code.size() || !runs_code[id];
}

const forms::Node* compile_node(forms::Trees& t, uint32_t node, int32_t p, bool no_infix, int32_t depth);

// The one expression of the literal block or paren `b`, made in t with the
// block's own positions, its length into *tail; null when the block holds
// no expression or more than one, or its cells cannot join the barrier (the
// form table is full).
const forms::Node* compile_inner(forms::Trees& t, const Cell* b, int32_t depth, int32_t* tail) {
    uint32_t node = cell::series_node(b);
    int32_t at = cell::series_index(b);
    int32_t n = series_count(node);
    if (at < 0 || at >= n) return nullptr;
    forms::Form* form = series::has_form(node) ? forms::at(series::form_of(node)) : forms::make(node);
    if (!form) return nullptr;
    // Verify mode checks the block at its entry against what it holds now.
    if (forms::mode == forms::Mode::verify) form->snapshot = forms::snapshot(node);
    const forms::Node* x = compile_node(t, node, at, false, depth + 1);
    if (x->end != n) return nullptr;
    *tail = n;
    return x;
}

// The nodes of a call's `count` arguments, from the expression after `p`
// on, into `children`; the position after the last, or -1 when the block
// ends before them all (the walk then raises its error).
int32_t compile_arguments(forms::Trees& t, uint32_t node, int32_t p, int32_t count, int32_t depth,
                          std::vector<const forms::Node*>& children) {
    int32_t n = series_count(node);
    size_t before = children.size();
    int32_t q = p + 1;
    for (int32_t j = 0; j < count && q >= 0 && q < n; j++) {
        const forms::Node* child = compile_node(t, node, q, false, depth + 1);
        children.push_back(child);
        q = child->end;
    }
    return int32_t(children.size() - before) == count ? q : -1;
}

// The node for the expression at `p` of the block as its cells and words
// stand now.
const forms::Node* compile_node(forms::Trees& t, uint32_t node, int32_t p, bool no_infix, int32_t depth) {
    const Cell* cells = series::cells_head(node);  // nothing here allocates
    int32_t n = series_count(node);
    forms::Node x;
    x.start = p;
    x.cell = cells[p];
    uint8_t type = cell::type(cells + p);
    std::vector<const forms::Node*> children;
    if (depth > max_tree_depth) {
        // generic
    } else if (self_evaluating[type]) {
        x.kind = forms::Node::value;
        cell::clear_new_line(&x.cell);
        x.next = p + 1;
    } else if (type == type_lit_word) {
        // The word it stands for, as the walk delivers it.
        x.kind = forms::Node::value;
        cell::set_type(&x.cell, type_word);
        cell::clear_new_line(&x.cell);
        x.next = p + 1;
    } else if (type == type_paren) {
        x.kind = forms::Node::paren;
        x.next = p + 1;
        int32_t tail = 0;
        const forms::Node* inner = compile_inner(t, cells + p, depth, &tail);
        x.paren_part = {inner, tail};
    } else if (type == type_set_word) {
        if (p + 1 < n) {
            const forms::Node* value = compile_node(t, node, p + 1, false, depth + 1);
            x.kind = forms::Node::assign;
            x.arguments = t.copy(&value, 1);
            x.end = value->end;  // an assignment takes no operator after it
        }
        return t.add(x);
    } else if (type == type_path) {
        // word/word on an object. The path's own cells join the barrier,
        // so the node may trust them while the epoch holds.
        uint32_t elements = cell::series_node(cells + p);
        int32_t at = cell::series_index(cells + p);
        const Cell* e = series::cells_head(elements) + at;
        const Cell* v = nullptr;
        Cell field;
        if (series_count(elements) - at == 2 && cell::type(e) == type_word && cell::type(e + 1) == type_word &&
            (v = peek_value(e)) && cell::type(v) == type_object && object_type::read_field(v, e + 1, &field) &&
            (series::has_form(elements) || forms::make(elements))) {
            int32_t slot = object_type::path_field_index(v, e + 1);
            forms::Node::Path path{e[1], e[0], cell::context_node(v), slot};
            uint8_t ft = cell::type(&field);
            if (!is_prefix_function_type(ft)) {
                x.kind = forms::Node::field;
                x.field_part = path;
                x.next = p + 1;
            } else {
                x.call_part.path = path;
                if (call_shape(&field, &x, t)) {
                    x.kind = forms::Node::method;
                    x.call_part.cached = field;
                    x.next = compile_arguments(t, node, p, x.call_part.mandatory, depth, children);
                }
            }
        } else if (series_count(elements) - at >= 2 && cell::type(e) == type_word && (v = peek_value(e)) &&
                   (cell::type(v) == type_native || cell::type(v) == type_action)) {
            // native/refinement...: the call the walk makes through
            // call_in_path, its refinements read off the path once. A
            // native that runs code may turn tracing on: the node then
            // reports the call's end as the walk does.
            forms::Node::Call& c = x.call_part;
            c.path.name = e[0];
            c.path.object_word = e[0];
            if (call_shape(v, &x, t) && !c.conditional &&
                refine_shape(v, e, series_count(elements) - at, c, t) &&
                (series::has_form(elements) || forms::make(elements))) {
                x.kind = forms::Node::refined_call;
                c.cached = *v;
                int32_t arguments = c.mandatory + c.refined_arguments;
                x.next = compile_arguments(t, node, p, arguments, depth, children);
                c.room_bytes =
                    int64_t(call_in_path_cells + 1 + arguments + c.padding_count + 2) * int64_t(sizeof(Cell));
            }
        }
    } else if (type == type_word) {
        const Cell* v = peek_value(cells + p);
        uint8_t vt = v ? cell::type(v) : uint8_t(type_unset);
        if (vt == type_function || vt == type_native || vt == type_action || vt == type_routine) {
            if (call_shape(v, &x, t)) {
                forms::Node::Call& c = x.call_part;
                int32_t arguments = c.mandatory;
                x.kind = forms::Node::call;
                c.cached = *v;
                if (c.native) c.conditional = forms::Node::Conditional(natives::conditional_of(c.native));
                x.next = compile_arguments(t, node, p, arguments, depth, children);
                // A conditional's literal branches: either's two, the one
                // of if and unless.
                int32_t branches = c.conditional == forms::Node::is_either ? 2 : c.conditional ? 1 : 0;
                for (int32_t j = 1; j <= branches && j < int32_t(children.size()); j++) {
                    const forms::Node* a = children[j];
                    if (a->kind == forms::Node::value && a->ops_count == 0 && cell::type(&a->cell) == type_block)
                        c.inner[j - 1].node = compile_inner(t, &a->cell, depth, &c.inner[j - 1].tail);
                }
            }
        } else if (v && plain_value(v)) {
            x.kind = forms::Node::word;
            x.word_part = {false};
            x.next = p + 1;
        } else if (!v && is_self_word(cells + p) && plain_value(context::owner_cell(cell::word_context(cells + p)))) {
            x.kind = forms::Node::word;
            x.word_part = {true};
            x.next = p + 1;
        }
    }
    if (x.kind == forms::Node::generic) {
        return t.add(x);
    }
    // The operators after the value, while each is one the inline case
    // does and its right operand's end is known.
    std::vector<forms::Operator> ops;
    int32_t q = x.next;
    if (no_infix) {
        x.end = q;
    } else {
        while (q >= 0 && q < n && cell::type(cells + q) == type_word) {
            const Cell* v = peek_value(cells + q);
            if (!v || cell::type(v) != type_op) break;  // the next expression
            int32_t fast = fast_of_operator(v);
            if (fast < 0 || q + 1 >= n) {
                q = -1;  // the walk's operator
                break;
            }
            forms::Operator o{cells[q], *v, fast, q, nullptr};
            o.right = compile_node(t, node, q + 1, true, depth + 1);
            ops.push_back(o);
            q = o.right->end;
        }
        x.end = q;
    }
    x.plain_after = plain_after(node, q);
    if (!x.plain_after && q >= 0 && q < n) {
        x.word_after = true;
        x.after = cells[q];
    }
    x.count = int32_t(children.size());
    if (x.kind == forms::Node::call && fixed_native(x, children))
        x.kind = forms::Node::Kind(forms::Node::native_call + (x.count - 1));
    if (x.kind == forms::Node::call || x.kind == forms::Node::method || forms::Node::is_native_call(x.kind) ||
        x.kind == forms::Node::refined_call) {
        forms::Node::Call& c = x.call_part;
        c.typed_constants = typed_constants(x, children);
        if (forms::Node::is_native_call(x.kind)) {
            c.appends = c.native == actions::append_front_end;
            c.makes_text = c.native == actions::form_front_end || c.native == actions::mold_front_end;
            c.room_bytes = int64_t(c.mandatory + c.padding_count + 2) * int64_t(sizeof(Cell));
            for (int32_t j = 0; j < x.count; j++) {
                const forms::Node* a = children[size_t(j)];
                if (a->kind == forms::Node::value && a->ops_count == 0) c.shapes[j] = forms::Node::Call::constant_shape;
                else if (a->kind == forms::Node::word && !a->word_part.self_word)
                    c.shapes[j] = forms::Node::Call::word_shape;
                else if (forms::Node::is_native_call(a->kind))
                    c.shapes[j] = forms::Node::Call::call_shape;
            }
            const forms::Node* last = children.back();
            c.gives_back = c.appends && x.count == 2 && c.shapes[1] == forms::Node::Call::call_shape &&
                           last->call_part.makes_text && last->ops_count == 0 && last->plain_after;
            for (int32_t j = 0; j + 1 < x.count; j++) {
                const forms::Node* a = children[size_t(j)];
                if (c.shapes[j] == forms::Node::Call::word_shape && a->ops_count == 0 && a->word_after &&
                    c.shapes[j + 1] == forms::Node::Call::word_shape && children[size_t(j) + 1]->start == a->end)
                    c.shapes[j] = forms::Node::Call::word_then_word;
            }
            for (int32_t j = 0; j < x.count; j++) {
                // Every type a value can have: datatype! (1) to event! (54).
                constexpr uint64_t every = (uint64_t(2) << type_event) - 2;
                if ((c.type_bits[j * 4] & every) == every) c.any_type |= 1u << j;
            }
        }
        c.constants_from = c.mandatory;
        if (c.conditional && x.count == c.mandatory) {
            for (int32_t j = x.count - 1; j >= 0 && j < 32 && (c.typed_constants >> j & 1); j--) c.constants_from = j;
            if (c.constants_from < x.count) c.constants_last = children[x.count - 1]->start;
        }
    }
    if (!children.empty()) {
        x.arguments = t.copy(children);
    }
    x.ops_count = int32_t(ops.size());
    x.lone_word =
        x.kind == forms::Node::word && ops.empty() && x.plain_after && !x.word_part.self_word && x.next == x.end;
    if (!ops.empty()) {
        x.ops = t.copy(ops);
    }
    return t.add(x);
}

// A run of one block's trees: valid while the epoch they were made under
// holds.
struct Run {
    const Cell* held;
    uint64_t epoch;
    forms::Trees* trees;
    // A guard that failed: the walk takes the expression, and the trees
    // are made again at the block's next run.
    int32_t missed(int32_t position, int32_t end, Flags flags) const {
        trees->stale = true;
        return eval_expression(held, position, end, flags);
    }
};

int32_t run_node(const Run& r, const forms::Node* x, int32_t position, int32_t end, Flags flags);

// A word node holding an integer, one inline operator and an integer
// constant, no operator after it (v: the word's value): the value and the
// result into *out, with the stack checks the walk makes for its two
// pushes; false, having done nothing, for any other case. Reading the word
// after it before the sum, not after, changes nothing: between the two
// reads nothing runs but integer arithmetic.
[[gnu::always_inline]] inline bool word_operator_constant(const forms::Node* x, const Cell* v, Cell* out,
                                                          int32_t end) {
    if (x->ops_count != 1 || cell::type(v) != type_integer) return false;
    const forms::Operator& o = x->ops[0];
    const forms::Node* right = o.right;
    if (right->kind != forms::Node::value || cell::type(&right->cell) != type_integer) return false;
    const Cell* op = peek_value(&o.word);
    if (!op || !same_cell(op, &o.cached)) return false;
    if (!x->plain_after && !no_operator_after(x, end)) return false;
    // The room for the right operand is checked before anything is
    // written: the top is where the walk's push of it would find it.
    stack::s.args_top = out + 1;
    check_push_room();
    *out = *v;
    apply_fast_inline(o.fast, out, &right->cell);
    return true;
}

// The test of if, unless and either, as those natives make it: none and
// false are false; either takes no unset.
inline bool condition_true(const Cell* c, bool checked) {
    uint8_t t = cell::type(c);
    if (checked && t == type_unset) [[unlikely]] errors::raise(err::script::no_return);
    return t != type_none && !(t == type_logic && !cell::logic_value(c));
}

// A literal block of one expression whose node the caller's trees hold,
// entered as eval_in_frame enters it through the block's own trees: the
// frame's result unset, the block's current expression, a poll, the node
// run with the block as its own, and the walk for whatever the node
// leaves. held: a stable cell naming the block at the node's start, with
// the epoch the node was made under holding and no trace.
// lone: the node is a lone word (a branch like `[n]`), whose value the
// entry delivers itself, without the node's dispatch and run, unless the
// value is not one the node delivers.
template <bool lone = false>
[[gnu::always_inline]] inline void enter_inner(const Run& r, const Cell* held, const forms::Node* in, int32_t tail) {
    Cell* frame = stack::s.args;
    uint32_t node = cell::series_node(held);
    int32_t position = in->start;
    cell::make_unset(frame);
    stack::s.args_top = frame + 1;
    CurrentBlock current;
    bool verify = forms::mode == forms::Mode::verify;
    if (verify) [[unlikely]]
        forms::check_unchanged(forms::at(series::form_of(node))->snapshot, "a block's entry");
    interrupt::poll();
    gc::roots.current_expression = {node, uint32_t(position)};
    const Cell* v;
    if (lone && (v = peek_value(&in->cell)) && plain_value(v)) {
        *frame = *v;
        position = in->next;
    } else {
        Run inner{held, r.epoch, r.trees};
        position = run_node(inner, in, position, tail, flags_none);
    }
    if (series::code_epoch != r.epoch) [[unlikely]] {
        tail = std::min(tail, series_count(node));
    } else if (verify) [[unlikely]] {
        forms::check_unchanged(forms::at(series::form_of(node))->snapshot, "an expression's end");
    }
    if (position < tail) stack::s.args_top = frame + 1;
    walk_rest(held, frame, position, tail);
}

// Out of line, so that the conditional's common entry keeps its registers.
[[gnu::noinline]] void enter_lone_word(const Run& r, const Cell* held, const forms::Node* in, int32_t tail) {
    enter_inner<true>(r, held, in, tail);
}

// What if, unless and either do in their frame, without the call through
// the native table: the chosen block runs in the frame, held aside first
// since its cell is one the block's expressions overwrite. A branch that is
// the node's literal block of one expression runs through the node made
// for it here.
// literals: the node pushed the branches itself, its literal blocks, and
// nothing has run since (the epoch holds, the cells are the literals).
[[gnu::always_inline]] inline void run_conditional(const Run& r, const forms::Node* x, bool literals) {
    int32_t j;
    if (x->call_part.conditional == forms::Node::is_either) {
        j = condition_true(stack::arg(0), true) ? 1 : 2;
    } else if (condition_true(stack::arg(0), false) == (x->call_part.conditional == forms::Node::is_if)) {
        j = 1;
    } else {
        cell::make_none(stack::arg(0));
        return;
    }
    gc::Local b(*stack::arg(j));
    const forms::Node::Inner& branch = x->call_part.inner[j - 1];
    const forms::Node* in = branch.node;
    // The argument is the node's literal when the walk pushed none other:
    // an earlier argument that took more cells than the node knew leaves
    // another value here, with the epoch still holding.
    if (in && literals && !(trace::on | trace::paused)) {
        if (in->lone_word) enter_lone_word(r, &b, in, branch.tail);
        else enter_inner(r, &b, in, branch.tail);
        return;
    }
    if (in && series::code_epoch == r.epoch && !(trace::on | trace::paused) && cell::type(&b) == type_block) {
        const Cell& literal = x->arguments[j]->cell;
        if (cell::series_node(&b) == cell::series_node(&literal) &&
            cell::series_index(&b) == cell::series_index(&literal)) {
            enter_inner(r, &b, in, branch.tail);
            return;
        }
    }
    eval_in_frame(&b);
}

// A word node as an argument (v: the word's value, *out the top, with room
// checked): alone with nothing after it, or with an operator and a
// constant; false, having done nothing, for anything else.
[[gnu::always_inline]] inline bool word_argument(const forms::Node* a, const Cell* v, Cell* out, int32_t end) {
    if (a->ops_count) return word_operator_constant(a, v, out, end);
    if (!plain_value(v) || !(a->plain_after || no_operator_after(a, end))) return false;
    *out = *v;
    stack::s.args_top = out + 1;
    return true;
}

// An expression's value pushed through its node, as push_expression
// pushes it, at the node's start with the epoch it was made under holding
// and the caller's end past that start. *constant: the node is a value
// with no operator after it, pushed as it stands.
[[gnu::always_inline]] inline int32_t push_node_value(const Run& r, const forms::Node* a, int32_t position,
                                                      int32_t end, bool* constant) {
    // A value with no operator after it: the node's whole work, here.
    if (a->kind == forms::Node::value && a->ops_count == 0 && (a->plain_after || no_operator_after(a, end))) {
        stack::push_copy(&a->cell);
        *constant = true;
        return a->end;
    }
    const Cell* v;
    if (a->kind == forms::Node::word && !a->word_part.self_word && (v = peek_value(&a->cell)) &&
        (check_push_room(), true) && word_argument(a, v, stack::s.args_top, end))
        return a->end;
    check_push_room();
    return run_node(r, a, position, end, flag_as_argument);
}

// One argument of a call node, pushed as call_plain's loop pushes it: the
// argument's node, or the walk where the node does not fit or the block
// changed. Returns the position after it.
// *typed: the argument was a constant whose type the node checked.
[[gnu::always_inline]] inline int32_t push_node_argument(const Run& r, const forms::Node* x, int32_t j,
                                                         int32_t position, int32_t end, const Cell* fn,
                                                         const Cell* name, bool* typed) {
    const Cell* block = r.held;
    if (j < x->count) {
        const forms::Node* a = x->arguments[j];
        // While the epoch holds the block has the length it had when the
        // node was made, which holds the node's start: only the caller's end
        // can leave the argument out.
        if (position == a->start && position < end && series::code_epoch == r.epoch) [[likely]] {
            bool constant = false;
            position = push_node_value(r, a, position, end, &constant);
            *typed = constant && j < 32 && (x->call_part.typed_constants >> j & 1);
            return position;
        }
    }
    if (!ended(block, position, end)) {
        if (j >= x->count) return push_expression(block, position, end, false);
        check_push_room();
        return run_node(r, x->arguments[j], position, end, flag_as_argument);
    }
    Source src{block, position, end, ApplyMode::none, false, false};
    fetch_one(src, cell::arg_evaluated, x->call_part.types[j], fn, name, j);
    return src.position;
}

// A call node's call: call_plain's steps, its arguments through their
// nodes, the argument list's facts as the node holds them. One body for
// each kind of callee (an interpreted function, a native, a conditional
// done in place), so that each keeps only the state its kind needs.
enum class CallKind { function, native, conditional, routine };
int32_t run_operators(const Run& r, const forms::Node* x, int32_t position, int32_t end, Cell* base,
                      bool as_argument);

// The look-ahead for an operator at the end of a node's operators: where
// the node ends as made, the epoch holding, the node knows what follows;
// elsewhere the walk's look-ahead.
[[gnu::always_inline]] inline int32_t look_ahead(const Run& r, const forms::Node* x, int32_t position, int32_t end,
                                                 Cell* base, bool as_argument) {
    if (position == x->end && series::code_epoch == r.epoch) {
        if (x->plain_after) return position;
        if (x->word_after) return operators_after(r.held, x, position, end, base, as_argument);
    }
    return infix_steps(r.held, position, end, base, as_argument);
}

// What follows a node's value (base: the stack's top when the node began):
// its operators, or the walk's look-ahead for one. Each kind of node ends
// with it, so that run_node hands every node on with nothing left to do.
[[gnu::always_inline]] inline int32_t node_tail(const Run& r, const forms::Node* x, int32_t position, int32_t end,
                                                Cell* base, Flags flags) {
    if (flags & flag_no_infix) return position;
    bool as_argument = flags & flag_as_argument;
    if (x->ops_count == 0) return look_ahead(r, x, position, end, base, as_argument);
    return run_operators(r, x, position, end, base, as_argument);
}

// The refinement positions of a native called with none used.
constexpr std::array<int32_t, 64> no_refinements = [] {
    std::array<int32_t, 64> a{};
    a.fill(-1);
    return a;
}();

// A call node's frame padding, pushed as push_copy pushes each cell: at
// once where the stack has room for all of them, else one by one so that
// an overflow is raised at the cell the walk raises it.
[[gnu::always_inline]] inline void push_padding_cells(const forms::Node* x) {
    const forms::Node::Call& c = x->call_part;
    int32_t n = c.padding_count;
    if (n == 0) return;
    Cell* top = stack::s.args_top;
    if (stack::s.args_limit - top > n) [[likely]] {
        // A few cells: copied here, not through a call to the library's
        // copy, which the loop would otherwise become.
        for (int32_t k = 0; k < n; k++) {
            top[k] = c.padding[k];
            asm("" : "+r"(k));
        }
        stack::s.args_top = top + n;
        return;
    }
    for (int32_t k = 0; k < n; k++) stack::push_copy(c.padding + k);
}

// The word or field held the node's function when its caller read it (the
// cache compared equal), so the cache's cell is the one the walk pushes.
template <CallKind kind>
[[gnu::noinline]] int32_t run_call_of(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    bool as_argument = flags & flag_as_argument;
    const forms::Node::Call& c = x->call_part;
    int32_t position = x->start + 1;
    Cell* base = stack::s.args_top;
    Cell* caller = stack::s.args;
    const Cell* fn = stack::push_copy(&c.cached);
    const Cell* name = &c.frame_name;
    stack::push_frame_headed(cell::word_context(name), c.frame_header);
    bool literals = false;
    for (int32_t j = 0; j < c.mandatory; j++) {
        if constexpr (kind == CallKind::conditional) {
            // A conditional's literal blocks: pushed at once, where the
            // walk would push each of them with room to spare, their type
            // known. Else one by one, as below.
            if (j == c.constants_from && position == x->arguments[j]->start && c.constants_last < end &&
                series::code_epoch == r.epoch) {
                Cell* top = stack::s.args_top;
                int32_t n = c.mandatory - j;
                if (top + n < stack::s.args_limit) [[likely]] {
                    for (int32_t k = 0; k < n; k++) top[k] = x->arguments[j + k]->cell;
                    stack::s.args_top = top + n;
                    position = c.constants_last + 1;
                    // Every branch among them: either's from its first.
                    literals = j <= 1;
                    break;
                }
            }
        }
        bool typed = false;
        position = push_node_argument(r, x, j, position, end, fn, name, &typed);
        uint8_t type = cell::type(stack::s.args + j);
        if (!typed && !(c.type_bits[j * 4 + (type >> 6)] >> (type & 63) & 1)) [[unlikely]]
            type_error(stack::s.args + j, fn, name, j);
    }
    push_padding_cells(x);
    if constexpr (kind == CallKind::conditional) {
        run_conditional(r, x, literals);
    } else if constexpr (kind == CallKind::routine) {
        // The plan holds while the blocks it was read from do: an argument
        // that wrote to the spec or a type block leaves the call to the
        // spec as it is now.
        if (c.routine_plan && series::code_epoch == r.epoch)
            call_planned_routine(fn, name, c.routine_plan, c.routine_words);
        else
            call_routine(fn, name);
    } else if constexpr (kind == CallKind::native) {
        // A call node uses no refinement: every native reads each of its
        // own off, and none writes them. append's front end would first
        // offer its arguments to the quick insert, which changes nothing
        // where it declines: offered here, without the call through the
        // pointer and the refinements' reads.
        if (c.native != actions::append_front_end || !actions::append_plain(stack::arg(0), stack::arg(1)))
            c.native(no_refinements.data());
    } else {
        // The body's run, here: one call fewer on every call of a function.
        // The context's words are the caller's again when this returns,
        // before anything after the call reads them, as when the walk's
        // call returns: an operator after a call of the running function
        // reads the caller's locals.
        function_body<true>(fn, name, x);
    }
    Cell result = *stack::s.args;
    stack::pop_frame_restore(caller);
    deliver(result, base, as_argument);
    return node_tail(r, x, position, end, base, flags);
}

// A native_call's arguments from argument j on, at `position`, as
// run_call_of pushes and checks them; the position after them.
[[gnu::noinline]] int32_t push_other_arguments(const Run& r, const forms::Node* x, int32_t j, int32_t position,
                                               int32_t end) {
    const forms::Node::Call& c = x->call_part;
    Cell* args = stack::s.args;
    const Cell* fn = args - 1;
    for (; j < c.mandatory; j++) {
        bool typed = false;
        position = push_node_argument(r, x, j, position, end, fn, &c.frame_name, &typed);
        uint8_t type = cell::type(args + j);
        if (!typed && !(c.type_bits[j * 4 + (type >> 6)] >> (type & 63) & 1)) [[unlikely]]
            type_error(args + j, fn, &c.frame_name, j);
    }
    return position;
}

// A native_call node's run, its word found holding its native: what
// run_call_of does for a native, with what its generality costs left out.
// The stack's room for the function, the arguments and the frame's
// padding is checked once: where there is less, the general node's run,
// whose pushes raise the overflow where the walk's do. The arguments, while
// each is a value or a word whose node pushes it whole, are pushed in a
// row without the checks of position, end and epoch between them: nothing
// runs between them, so nothing can change what those checks compare.
// From the first that is anything else, the general node's steps.
template <int32_t arity>
[[gnu::noinline]] int32_t run_native_call(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    const forms::Node::Call& c = x->call_part;
    Cell* base = stack::s.args_top;
    if (reinterpret_cast<char*>(stack::s.args_limit) - reinterpret_cast<char*>(base) <= c.room_bytes) [[unlikely]]
        return run_call_of<CallKind::native>(r, x, end, flags);
    Cell* caller = stack::s.args;
    *base = c.cached;
    stack::s.args_top = base + 1;
    const Cell* fn = base;
    stack::push_frame_headed(cell::word_context(&c.frame_name), c.frame_header);
    Cell* args = base + 1;
    int32_t position = x->start + 1;
    int32_t j = 0;
    uint32_t made = 0;  // a text the last argument's call made, named by nothing else
    // Only the caller's end can leave an argument out (see
    // push_node_argument): the general steps for that.
    if (x->arguments[arity - 1]->start < end) [[likely]] {
        // The value of the word after a word_then_word argument, read as
        // its look-ahead: the next argument's.
        const Cell* next = nullptr;
        for (; j < arity; j++) {
            const forms::Node* a = x->arguments[j];
            Cell* out = args + j;
            const Cell* v;
            uint32_t unchecked = c.any_type;
            int32_t after = a->end;
            if (c.shapes[j] == forms::Node::Call::call_shape) {
                // The last argument, a call: what run_node would do for
                // it, the position and the epoch holding as for the
                // arguments before it, the stack's room for its value
                // checked with the rest. A word that holds another
                // function now: the general steps, which hand it to the
                // walk.
                if (position != a->start || !(v = peek_value(&a->cell)) || !same_cell(v, &a->call_part.cached))
                    break;
                if (arity == 2 && c.gives_back) actions::last_made_text = 0;
                if (a->kind == forms::Node::native_call) after = run_native_call<1>(r, a, end, flag_as_argument);
                else if (a->kind == forms::Node::native_call_2)
                    after = run_native_call<2>(r, a, end, flag_as_argument);
                else
                    after = run_native_call<3>(r, a, end, flag_as_argument);
                // The text form or mold made as its last step, its call
                // ended where the node does (no operator run on it since):
                // only this argument's cell names it.
                if (arity == 2 && c.gives_back && after == a->end && series::code_epoch == r.epoch &&
                    cell::series_node(out) == actions::last_made_text && cell::type(out) == type_string)
                    made = actions::last_made_text;
            } else if (c.shapes[j] == forms::Node::Call::constant_shape) {
                if (!a->plain_after && !no_operator_after(a, end)) break;
                *out = a->cell;
                stack::s.args_top = out + 1;
                unchecked |= c.typed_constants;
            } else if (c.shapes[j] == forms::Node::Call::word_then_word) {
                v = next ? next : peek_value(&a->cell);
                if (!v || !plain_value(v)) break;
                next = peek_value(&a->after);
                if (!next || cell::type(next) == type_op) break;
                *out = *v;
                stack::s.args_top = out + 1;
            } else if (c.shapes[j] != forms::Node::Call::word_shape || !(v = next ? next : peek_value(&a->cell)) ||
                       !word_argument(a, v, out, end)) {
                break;
            } else {
                next = nullptr;
            }
            position = after;
            uint8_t type = cell::type(out);
            if (!(unchecked >> j & 1) && !(c.type_bits[j * 4 + (type >> 6)] >> (type & 63) & 1)) [[unlikely]]
                type_error(out, fn, &c.frame_name, j);
        }
    }
    if (j < arity) position = push_other_arguments(r, x, j, position, end);
    push_padding_cells(x);
    if (!c.appends || !actions::append_plain(args, args + 1)) c.native(no_refinements.data());
    else if (made && cell::type(args) == type_string)
        // Its characters were copied onto the text; the argument's cell,
        // dropped with the frame below, was the last to name it.
        memory::release_fresh(made);
    Cell result = *args;
    stack::pop_frame_restore(caller);
    deliver(result, base, flags & flag_as_argument);
    return node_tail(r, x, position, end, base, flags);
}

// run_node's step for a native_call node of `arity` arguments: the word
// still holds the native, or the walk's.
template <int32_t arity>
[[gnu::always_inline]] inline int32_t native_call_node(const Run& r, const forms::Node* x, int32_t position,
                                                       int32_t end, Flags flags) {
    const Cell* v = peek_value(&x->cell);
    if (!v || !same_cell(v, &x->call_part.cached)) [[unlikely]]
        return r.missed(position, end, flags);
    return run_native_call<arity>(r, x, end, flags);
}

// The end of a refined_call whose native turned tracing on while it ran
// (code it was given ran `trace on`): the events that call_function,
// call_in_path and the walk's expression step fire after such a call, with
// the stack as they have it, then the rest of the expression in the walk's
// look-ahead, which traces. base: the stack's top when the node began.
[[gnu::noinline]] int32_t traced_refined_end(const Run& r, const forms::Node* x, int32_t position, int32_t end,
                                             Flags flags, Cell* base, Cell result) {
    bool as_argument = flags & flag_as_argument;
    trace::fire(trace::ev_return, nullptr, -1, &result, &x->call_part.frame_name);
    Cell* fn = base + call_in_path_cells;
    *fn = result;
    stack::s.args_top = fn + 1;
    const Cell* path = base + 1;
    int32_t count = int32_t(nodes::buffer(cell::series_node(path))->count());
    if (trace::on) trace::fire(trace::ev_exit, path, count, &result, nullptr);
    deliver(result, base, as_argument);
    if (!(flags & flag_no_infix)) position = infix_steps(r.held, position, end, base, as_argument);
    if (trace::on && !as_argument) trace::fire(trace::ev_expr, r.held, position, stack::s.args, nullptr);
    return position;
}

// A refined_call node's run: what eval_path and call_in_path do for a path
// whose first word holds the node's native, the frame filled as
// fetch_arguments fills it. Under trace, or where the stack may run out
// among the walk's pushes, the walk's own, having done nothing.
[[gnu::noinline]] int32_t run_refined_call(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    const forms::Node::Call& c = x->call_part;
    const Cell* v = peek_value(&c.path.object_word);
    if (!v || !same_cell(v, &c.cached)) [[unlikely]]
        return r.missed(x->start, end, flags);
    Cell* base = stack::s.args_top;
    if (trace::on ||
        reinterpret_cast<char*>(stack::s.args_limit) - reinterpret_cast<char*>(base) <= c.room_bytes) [[unlikely]]
        return eval_expression(r.held, x->start, end, flags);
    base[0] = x->cell;
    base[1] = x->cell;
    cell::make_none(base + 2);
    base[3] = c.cached;
    cell::make_none(base + 4);
    base[5] = c.path.object_word;
    cell::make_unset(base + 6);
    Cell* fn = base + call_in_path_cells;
    *fn = c.cached;
    stack::s.args_top = fn + 1;
    Cell* caller = stack::s.args;
    const Cell* name = &c.frame_name;
    stack::push_frame_headed(cell::word_context(name), c.frame_header);
    int32_t position = x->start + 1;
    for (int32_t j = 0; j < c.mandatory; j++) {
        bool typed = false;
        position = push_node_argument(r, x, j, position, end, fn, name, &typed);
        uint8_t type = cell::type(stack::s.args + j);
        if (!typed && !(c.type_bits[j * 4 + (type >> 6)] >> (type & 63) & 1)) [[unlikely]]
            type_error(stack::s.args + j, fn, name, j);
    }
    push_padding_cells(x);
    int32_t refinements[64];
    std::memcpy(refinements, c.refined, size_t(c.refinement_count) * sizeof(int32_t));
    const int32_t* places = c.refined + c.refinement_count;
    for (int32_t i = 0; i < c.refined_arguments; i++) {
        int32_t j = c.mandatory + i;
        int32_t entry = places[2 * i + 1];
        bool typed = false;
        if (ended(r.held, position, end)) {
            // The walk's fetch at the block's end, which names the entry.
            Source src{r.held, position, end, ApplyMode::none, false, false};
            fetch_one(src, cell::arg_evaluated, c.types[j], fn, name, entry);
            position = src.position;
        } else {
            position = push_node_argument(r, x, j, position, end, fn, name, &typed);
        }
        Cell fetched = stack::s.args_top[-1];
        stack::s.args_top--;
        uint8_t type = cell::type(&fetched);
        if (!typed && !(c.type_bits[j * 4 + (type >> 6)] >> (type & 63) & 1)) [[unlikely]]
            type_error(&fetched, fn, name, entry);
        stack::s.args[places[2 * i]] = fetched;
    }
    c.native(refinements);
    Cell result = *stack::s.args;
    stack::pop_frame_restore(caller);
    if (trace::on) [[unlikely]]
        return traced_refined_end(r, x, position, end, flags, base, result);
    deliver(result, base, flags & flag_as_argument);
    return node_tail(r, x, position, end, base, flags);
}

// x: a call or method node whose cache its word or field was found to hold.
inline int32_t run_call(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    if (!x->call_part.is_native) return run_call_of<CallKind::function>(r, x, end, flags);
    if (x->call_part.conditional) return run_call_of<CallKind::conditional>(r, x, end, flags);
    if (x->call_part.is_routine) [[unlikely]]
        return run_call_of<CallKind::routine>(r, x, end, flags);
    return run_call_of<CallKind::native>(r, x, end, flags);
}

// The operators after a node's value: operator_steps' inline case, the
// right operands through their nodes; the walk's from the first operator
// the node did not make.
[[gnu::noinline]] int32_t run_operators(const Run& r, const forms::Node* x, int32_t position, int32_t end, Cell* base,
                                        bool as_argument) {
    const Cell* block = r.held;
    for (int32_t k = 0; k < x->ops_count; k++) {
        const forms::Operator& o = x->ops[k];
        if (position != o.start || series::code_epoch != r.epoch) [[unlikely]]
            break;
        // The epoch holds: the cell there is the operator's word.
        const Cell* v = peek_value(&o.word);
        if (!v || cell::type(v) != type_op) return position;
        Cell* left = as_argument ? base : stack::s.args;
        uint8_t tl = cell::type(left);
        int32_t fast = tl == type_integer || tl == type_float ? o.fast : -1;
        if (tl == type_float && fast >= fast_compare_first) fast = -1;
        // The right operand's cell is there: the node was made for a block
        // of this length (end is its tail while the epoch holds).
        if (!same_cell(v, &o.cached) || fast < 0) [[unlikely]] {
            if (!same_cell(v, &o.cached)) r.trees->stale = true;
            return operator_steps(block, position, end, base, as_argument, v);
        }
        stack::s.args_top = left + 1;
        Cell* right = left + 1;
        Cell op = *v;
        int32_t next;
        check_push_room();
        if (o.right->kind == forms::Node::value) {
            // The epoch holds, so the operand is the constant there.
            *right = o.right->cell;
            stack::s.args_top = right + 1;
            next = position + 2;
        } else {
            next = run_node(r, o.right, position + 1, end, Flags(flag_as_argument | flag_no_infix));
        }
        if (!apply_fast_inline(fast, left, right)) call_operator_on_operands(op, o.word, block, next, as_argument);
        else stack::s.args_top = left + 1;
        position = next;
    }
    return look_ahead(r, x, position, end, base, as_argument);
}

// object_type::read_slot_of for the context a path node was made for, here
// where the node's run can keep it in registers: false for a slot past the
// values or one never written (unset).
[[gnu::always_inline]] inline bool read_object_slot(uint32_t ctx, int32_t index, Cell* out) {
    uint32_t values = cell::context_values(context::context_cell(ctx));
    if (index < 0 || index >= series_count(values)) return false;
    *out = series::cells_head(values)[index];
    return cell::type(out) != type_unset && cell::type(out) != 0;
}

// eval_path's read of an object's field, the field's function called as
// call_in_path calls it; the walk's, having done nothing, when the object,
// the field or its function is not the node's.
[[gnu::noinline]] int32_t run_path(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    bool as_argument = flags & flag_as_argument;
    Cell* base = stack::s.args_top;
    // The node runs under the epoch it was made in (run_node checks it), so
    // the path's first word is the node's copy.
    bool is_method = x->kind == forms::Node::method;
    const forms::Node::Path& path = is_method ? x->call_part.path : x->field_part;
    const Cell* object = peek_value(&path.object_word);
    Cell field;
    if (!object || cell::type(object) != type_object) return r.missed(x->start, end, flags);
    bool found = cell::context_node(object) == path.context
                     ? read_object_slot(path.context, path.slot, &field)
                     : object_type::read_field_at(object, &path.name, path.slot, &field);
    if (!found) return r.missed(x->start, end, flags);
    if (is_prefix_function_type(cell::type(&field)) != is_method) return r.missed(x->start, end, flags);
    if (!is_method) {
        stack::push_copy(&x->cell);
        stack::push_copy(&field);
        deliver(field, base, as_argument);
        return node_tail(r, x, x->start + 1, end, base, flags);
    }
    if (!same_cell(&field, &x->call_part.cached)) return r.missed(x->start, end, flags);
    // The walk's three pushes (the path, the function, its name), with
    // one room check when all three fit and each its own where the stack
    // overflows among them.
    if (base + 3 < stack::s.args_limit) [[likely]] {
        base[0] = x->cell;
        base[1] = field;
        base[2] = path.name;
        stack::s.args_top = base + 3;
    } else {
        stack::push_copy(&x->cell);
        stack::push_copy(&field);
        stack::push_copy(&path.name);
    }
    int32_t position = run_call(r, x, end, Flags(flag_as_argument | flag_no_infix));
    // The walk moves the call's result down over the function and then
    // over the path: only where it ends up stays below the top.
    Cell result = stack::s.args_top[-1];
    deliver(result, base, as_argument);
    return node_tail(r, x, position, end, base, flags);
}

// eval_block's steps for the paren, its value delivered as the walk does.
[[gnu::noinline]] int32_t run_paren(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    bool as_argument = flags & flag_as_argument;
    Cell* base = stack::s.args_top;
    Cell* caller_result = stack::s.args;
    Cell* held = stack::push_copy(&x->cell);
    stack::push_eval_frame(nullptr);
    Cell* frame = stack::s.args;
    // run_node found the paren where it was made, under its epoch: the
    // paren of one expression runs through the node made for it here.
    const forms::Node::Inner& inner = x->paren_part;
    if (inner.node && !(trace::on | trace::paused)) enter_inner(r, held, inner.node, inner.tail);
    else eval_in_frame(held);
    Cell result = *frame;
    stack::s.calls_top--;
    stack::s.args = caller_result;
    *held = result;
    deliver(result, base, as_argument);
    return node_tail(r, x, x->next, end, base, flags);
}

[[gnu::noinline]] int32_t run_assign(const Run& r, const forms::Node* x, int32_t position, int32_t end, Flags flags) {
    bool as_argument = flags & flag_as_argument;
    Cell* base = stack::s.args_top;
    Cell v = x->cell;
    // run_node found the assignment where it was made, under its epoch,
    // with its value's start before the caller's end.
    bool constant = false;
    position = push_node_value(r, x->arguments[0], position + 1, end, &constant);
    Cell* slot = peek_value(&v);
    const Cell* value = stack::s.args_top - 1;
    if (slot && !trace::on && cell::type(value) != type_unset) [[likely]] {
        uint32_t ctx = cell::word_context(&v);
        if (!context::notifies(ctx)) {
            Cell copy = *value;
            *slot = copy;
            deliver(copy, base, as_argument);
            return position;
        }
        if (cell::change_record(context::owner_cell(ctx)) == 0) {
            // An object without change handlers, as assign does it: the
            // field marked changed, no one to tell.
            Cell copy = *value;
            context::word_at(ctx, cell::word_index(&v))->header |= cell::flag_slot_changed;
            *slot = copy;
            deliver(copy, base, as_argument);
            return position;
        }
    }
    Cell assigned = assign(v);
    deliver(assigned, base, as_argument);
    return position;
}

// A value node's run: the value, and what follows it.
[[gnu::noinline]] int32_t run_value(const Run& r, const forms::Node* x, int32_t end, Flags flags) {
    Cell* base = stack::s.args_top;
    Cell* out = flags & flag_as_argument ? base : stack::s.args;
    *out = x->cell;
    stack::s.args_top = out + 1;
    return node_tail(r, x, x->next, end, base, flags);
}

// A word node's run: the word's value, and what follows it. Operators
// after the word have a run of their own, so that a word alone saves no
// registers.
template <bool with_operators>
[[gnu::noinline]] int32_t run_word(const Run& r, const forms::Node* x, int32_t position, int32_t end, Flags flags) {
    bool as_argument = flags & flag_as_argument;
    Cell* base = stack::s.args_top;
    const Cell* v = x->word_part.self_word ? context::owner_cell(cell::word_context(&x->cell)) : peek_value(&x->cell);
    if (!v || !plain_value(v)) [[unlikely]]
        return r.missed(position, end, flags);
    Cell* out = as_argument ? base : stack::s.args;
    // The commonest expression, a word, an operator and a constant on
    // integers, with no operator after it: done here, as run_operators
    // would do it.
    if constexpr (with_operators)
        if (!(flags & flag_no_infix) && word_operator_constant(x, v, out, end)) return x->end;
    *out = *v;
    stack::s.args_top = out + 1;
    return node_tail(r, x, x->next, end, base, flags);
}

// One expression through its node (eval_expression's contract), or the
// walk's when the node does not fit. Every kind of node ends with what
// follows its value, so that this is a dispatch and nothing more.
int32_t run_node(const Run& r, const forms::Node* x, int32_t position, int32_t end, Flags flags) {
    if (position != x->start || series::code_epoch != r.epoch) [[unlikely]]
        return eval_expression(r.held, position, end, flags);
    switch (x->kind) {
        case forms::Node::value:
            return run_value(r, x, end, flags);
        case forms::Node::word:
            if (x->ops_count) return run_word<true>(r, x, position, end, flags);
            return run_word<false>(r, x, position, end, flags);
        case forms::Node::call: {
            const Cell* v = peek_value(&x->cell);
            if (!v || !same_cell(v, &x->call_part.cached)) [[unlikely]]
                return r.missed(position, end, flags);
            return run_call(r, x, end, flags);
        }
        case forms::Node::native_call:
            return native_call_node<1>(r, x, position, end, flags);
        case forms::Node::native_call_2:
            return native_call_node<2>(r, x, position, end, flags);
        case forms::Node::native_call_3:
            return native_call_node<3>(r, x, position, end, flags);
        case forms::Node::field:
        case forms::Node::method:
            return run_path(r, x, end, flags);
        case forms::Node::refined_call:
            return run_refined_call(r, x, end, flags);
        case forms::Node::paren:
            return run_paren(r, x, end, flags);
        case forms::Node::assign:
            if (ended(r.held, position + 1, end)) [[unlikely]]
                return eval_expression(r.held, position, end, flags);
            return run_assign(r, x, position, end, flags);
        default:
            if (x->unbuilt) [[unlikely]]
                return r.missed(position, end, flags);
            return eval_expression(r.held, position, end, flags);
    }
}

class Pin {
public:
    explicit Pin(forms::Trees* t) : t_(t) { forms::pin(t); }
    ~Pin() { forms::unpin(t_); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    forms::Trees* t_;
};

// The block through its trees from `position`, as walk_rest would run it;
// false, having done nothing, while the block has no form (its first run,
// unless VUM_FORMS forces forms).
// The block's trees for a run starting now, made or made again as the
// epoch and missed caches ask; null while the block has no form (its first
// run, unless VUM_FORMS forces forms) or the form table is full.
[[gnu::always_inline]] inline forms::Trees* trees_for_run(uint32_t node, forms::Form** out) {
    SeriesBuffer* b = nodes::buffer(node);
    forms::Form* form;
    if (b->flags & series_flags::has_form) {
        form = forms::at(b->spare);
    } else {
        // Without a form the buffer's spare word counts the runs so far.
        if (b->spare == 0 && forms::mode == forms::Mode::on) {
            b->spare = 1;
            return nullptr;
        }
        form = forms::make(node);
        if (!form) return nullptr;
    }
    forms::Trees* t = form->trees;
    if (!t || t->epoch != series::code_epoch || (t->stale && form->remakes < forms::max_remakes)) [[unlikely]] {
        // Remakes for missed caches are counted within one epoch.
        if (t && t->epoch == series::code_epoch) form->remakes++;
        else form->remakes = 0;
        t = forms::renew_trees(form);
        if (!t) return nullptr;
        if (forms::mode == forms::Mode::verify) form->snapshot = forms::snapshot(node);
    } else if (forms::mode == forms::Mode::verify) {
        forms::check_unchanged(form->snapshot, "a block's entry");
    }
    *out = form;
    return t;
}

// Adds the tree of the expression at `position` to t's roots, kept in block
// order (a native that takes expressions one at a time may skip some), and
// returns it; null when the memory for it ran out, and the walk runs that
// expression instead.
const forms::Node* add_root(forms::Trees& t, uint32_t node, int32_t position) {
    try {
        const forms::Node* x = compile_node(t, node, position, false, 0);
        auto at = std::lower_bound(t.roots.begin(), t.roots.end(), position,
                                   [](const forms::Root& root, int32_t p) { return root.start < p; });
        t.roots.insert(at, {position, x});
        return x;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The block's expressions from `position` through trees t of its form,
// pinned by the caller, as walk_rest would run them.
[[gnu::always_inline]] inline void run_roots(const Cell* held, Cell* frame, int32_t position, int32_t tail,
                                             forms::Trees* t, forms::Form* form) {
    uint32_t node = cell::series_node(held);
    Run r{held, t->epoch, t};
    size_t i = 0;
    bool verify = forms::mode == forms::Mode::verify;
    if (position >= tail) interrupt::poll();
    while (position < tail) {
        if (i == t->roots.size() && !add_root(*t, node, position)) break;
        forms::Root root = t->roots[i];
        if (root.start != position) break;
        interrupt::poll();
        gc::roots.current_expression = {node, uint32_t(position)};
        position = run_node(r, root.node, position, tail, flags_none);
        // While the epoch holds the block kept its length.
        if (series::code_epoch != r.epoch) [[unlikely]] {
            tail = std::min(tail, series_count(node));
            if (position < tail) stack::s.args_top = frame + 1;
            break;
        }
        if (position < tail) stack::s.args_top = frame + 1;
        i++;
        if (verify) [[unlikely]]
            forms::check_unchanged(form->snapshot, "an expression's end");
    }
    walk_rest(held, frame, position, tail);
}

bool run_trees(const Cell* held, Cell* frame, int32_t position, int32_t tail) {
    forms::Form* form;
    forms::Trees* t = trees_for_run(cell::series_node(held), &form);
    if (!t) return false;
    Pin pin(t);
    run_roots(held, frame, position, tail, t, form);
    return true;
}

}  // namespace

// A function's body entered from its call node, untraced (the call has
// just found tracing off and run nothing since): eval_in_frame's steps,
// through the trees the node kept from the body's last run while they are
// the ones trees_for_run would find. Under the epoch they were kept under
// no node was freed, so the form is alive, and the block has the cells and
// length it had; the body is the same block, the form still has these
// trees, and no cache in them has missed. Pinned for the run only.
inline void steps::eval_kept_body(const Cell* held, const forms::Node* call) {
    Cell* frame = stack::s.args;
    uint32_t node = cell::series_node(held);
    const forms::Node::Call& kept = call->call_part;
    forms::Trees* t = kept.body_trees;
    forms::Form* form = kept.body_form;
    cell::make_unset(frame);
    stack::s.args_top = frame + 1;
    CurrentBlock current;
    if (t && kept.body_epoch == series::code_epoch && kept.body_node == node && form->trees == t && !t->stale)
        [[likely]] {
        int32_t tail = kept.body_tail;
        int32_t position = std::min(cell::series_index(held), tail);
        if (forms::mode == forms::Mode::verify) [[unlikely]]
            forms::check_unchanged(form->snapshot, "a block's entry");
        Pin pin(t);
        run_roots(held, frame, position, tail, t, form);
        return;
    }
    int32_t tail = series_count(node);
    int32_t position = std::min(cell::series_index(held), tail);
    if (forms::mode != forms::Mode::off && (t = trees_for_run(node, &form))) {
        kept.body_trees = t;
        kept.body_form = form;
        kept.body_epoch = t->epoch;
        kept.body_node = node;
        kept.body_tail = tail;
        Pin pin(t);
        run_roots(held, frame, position, tail, t, form);
        return;
    }
    interrupt::poll();
    walk_rest(held, frame, position, tail);
}

// One expression of a block that a native takes one at a time (any, all,
// case), as eval_expression does it: through the block's trees once it has
// run before, the root at `position` made there on its first run through
// them. Natives step over cells the roots never reach (case's branches), so
// a root may be added at any position, in block order.
int32_t steps::eval_next_expression(const Cell* held, int32_t position, int32_t end) {
    if (forms::mode == forms::Mode::off || (trace::on | trace::paused) || position >= end)
        return eval_expression(held, position, end, flags_none);
    forms::Form* form;
    uint32_t node = cell::series_node(held);
    forms::Trees* t = trees_for_run(node, &form);
    if (!t) return eval_expression(held, position, end, flags_none);
    Pin pin(t);
    const std::vector<forms::Root>& roots = t->roots;
    auto at = std::lower_bound(roots.begin(), roots.end(), position,
                               [](const forms::Root& root, int32_t p) { return root.start < p; });
    const forms::Node* x = at != roots.end() && at->start == position ? at->node : add_root(*t, node, position);
    if (!x) return eval_expression(held, position, end, flags_none);
    Run r{held, t->epoch, t};
    position = run_node(r, x, position, end, flags_none);
    if (forms::mode == forms::Mode::verify && series::code_epoch == r.epoch) [[unlikely]]
        forms::check_unchanged(form->snapshot, "an expression's end");
    return position;
}

// Evaluates the block that `held` (a stable cell) names into the current
// frame's result slot, expression by expression: through its form's trees
// once it has run before, else in the walk.
void steps::eval_in_frame(const Cell* held) {
    Cell* frame = stack::s.args;
    uint32_t node = cell::series_node(held);
    int32_t tail = series_count(node);
    int32_t position = std::min(cell::series_index(held), tail);
    cell::make_unset(frame);
    stack::s.args_top = frame + 1;
    CurrentBlock current;
    if (!(trace::on | trace::paused)) [[likely]] {
        // Untraced, the code scope and the enter event do nothing. The
        // trees poll at entry themselves: before their first expression,
        // with nothing evaluated in between, or at once for an empty block.
        if (forms::mode != forms::Mode::off && run_trees(held, frame, position, tail)) return;
        interrupt::poll();
        walk_rest(held, frame, position, tail);
        return;
    }
    trace::CodeScope tracing(node);
    if (trace::on) {
        trace::fire(trace::ev_enter, held, position, nullptr, nullptr);
        // The callback holds the block itself and may have shortened it.
        tail = std::min(tail, series_count(node));
    }
    interrupt::poll();
    walk_rest(held, frame, position, tail);
}

BlockExpressions::BlockExpressions(const Cell* held) : held_(held), expected_(cell::series_index(held)) {
    if (forms::mode == forms::Mode::off || trace::on || trace::paused) return;
    forms::Form* form;
    trees_ = trees_for_run(cell::series_node(held), &form);
    if (trees_) forms::pin(trees_);
}

BlockExpressions::~BlockExpressions() {
    if (trees_) forms::unpin(trees_);
}

int32_t BlockExpressions::next(int32_t position, int32_t end, Flags flags) {
    if (flags & flag_as_argument) check_push_room();
    forms::Trees* t = trees_;
    if (!t || series::code_epoch != t->epoch || trace::on || trace::paused) [[unlikely]]
        return eval_expression(held_, position, end, flags);
    // The roots stand in block order as runs reached them; a run that
    // started elsewhere finds none at its position and walks.
    std::vector<forms::Root>& roots = t->roots;
    while (root_ < roots.size() && roots[root_].start < position) root_++;
    if (root_ == roots.size()) {
        // A root is added only where the one before it ended.
        if (position != expected_ || roots.size() != root_) {
            expected_ = -1;
            return eval_expression(held_, position, end, flags);
        }
        if (!add_root(*t, cell::series_node(held_), position)) {
            expected_ = -1;
            return eval_expression(held_, position, end, flags);
        }
    }
    const forms::Root& root = roots[root_];
    if (root.start != position) {
        expected_ = -1;
        return eval_expression(held_, position, end, flags);
    }
    Run r{held_, t->epoch, t};
    position = run_node(r, root.node, position, end, flags);
    root_++;
    if (root_ == roots.size()) expected_ = position;
    if (forms::mode == forms::Mode::verify && series::code_epoch == r.epoch) [[unlikely]] {
        forms::Form* form = forms::at(nodes::buffer(cell::series_node(held_))->spare);
        forms::check_unchanged(form->snapshot, "an expression's end");
    }
    return position;
}

RepeatedBlock::~RepeatedBlock() {
    if (trees_) forms::unpin(trees_);
}

void RepeatedBlock::run() {
    forms::Trees* t = trees_;
    // The trees the last run went through, while they are still the ones a
    // run would look up: eval_in_frame's steps without the look-up.
    if (t && t->epoch == series::code_epoch && !t->stale && !(trace::on | trace::paused)) [[likely]] {
        Cell* frame = stack::s.args;
        int32_t tail = series_count(cell::series_node(held_));
        int32_t position = std::min(cell::series_index(held_), tail);
        cell::make_unset(frame);
        stack::s.args_top = frame + 1;
        CurrentBlock current;
        if (forms::mode == forms::Mode::verify) [[unlikely]]
            forms::check_unchanged(form_->snapshot, "a block's entry");
        run_roots(held_, frame, position, tail, t, form_);
        return;
    }
    if (t) {
        trees_ = nullptr;
        forms::unpin(t);
    }
    eval_in_frame(held_);
    // Kept for the next run: the trees this run looked up, unless a newer
    // epoch or a missed cache will have them made again.
    SeriesBuffer* b = nodes::buffer(cell::series_node(held_));
    if (forms::mode == forms::Mode::off || !(b->flags & series_flags::has_form)) return;
    forms::Form* form = forms::at(b->spare);
    t = form->trees;
    if (t && t->epoch == series::code_epoch && !t->stale) {
        forms::pin(t);
        trees_ = t;
        form_ = form;
    }
}

}  // namespace vum::eval
