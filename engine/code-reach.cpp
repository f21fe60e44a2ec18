// Whether code could reach a given series: see code-reach.h.
#include "engine/code-reach.h"

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/native.h"
#include "engine/natives.h"
#include "engine/tree-walk.h"
#include "memory/cell-access.h"
#include "memory/context.h"
#include "memory/symbols.h"

namespace vum::code_reach {

// Natives that read nothing but their arguments and run only the blocks
// they are given.
namespace {

bool pure_native(uint32_t id) {
    switch (int32_t(id)) {
        case native::if_: case native::unless: case native::either: case native::any: case native::all:
        case native::print: case native::prin: case native::equal_q: case native::not_equal_q:
        case native::strict_equal_q: case native::lesser_q: case native::greater_q:
        case native::lesser_or_equal_q: case native::greater_or_equal_q: case native::same_q: case native::not_:
        case native::type_q: case native::negative_q: case native::positive_q: case native::max: case native::min:
        case native::nan_q: case native::zero_q: case native::sign_q: case native::complement_q:
        case native::break_: case native::continue_:
            return true;
        default:
            return false;
    }
}

// Actions that read their arguments and change nothing.
bool pure_action(uint32_t slot) {
    switch (int32_t(slot)) {
        case actions::slot_absolute: case actions::slot_add: case actions::slot_divide:
        case actions::slot_multiply: case actions::slot_negate: case actions::slot_power:
        case actions::slot_remainder: case actions::slot_round: case actions::slot_subtract:
        case actions::slot_even_q: case actions::slot_odd_q: case actions::slot_and: case actions::slot_complement:
        case actions::slot_or: case actions::slot_xor: case actions::slot_at: case actions::slot_back:
        case actions::slot_find: case actions::slot_head: case actions::slot_head_q: case actions::slot_index_q:
        case actions::slot_length_q: case actions::slot_next: case actions::slot_pick: case actions::slot_select:
        case actions::slot_skip: case actions::slot_tail: case actions::slot_tail_q:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Values that can lead to no block: what an element or a body literal of
// these types is, the body cannot reach the walked block through.
bool inert_type(uint8_t t) {
    if (is_any_string_type(t)) return true;
    switch (t) {
        case type_none: case type_unset: case type_logic: case type_integer: case type_float: case type_percent:
        case type_char: case type_pair: case type_tuple: case type_time: case type_date: case type_money:
        case type_issue: case type_binary: case type_bitset: case type_typeset: case type_datatype:
        case type_point2d: case type_point3d: case type_vector: case type_refinement: case type_lit_word:
            return true;
        default:
            return false;
    }
}

bool Check::walked_series(const Cell* c) const { return is_series_type(cell::type(c)) && cell::series_node(c) == walked; }

bool Check::loop_word(const Cell* w) const {
    for (const Cell& l : loop_words)
        if (cell::word_context(&l) == cell::word_context(w) && cell::word_index(&l) == cell::word_index(w))
            return true;
    return false;
}

// A word the code evaluates: a loop word, or one whose value is a pure
// function or data that leads to no other series. What the code may set
// is made of the same, so a word read after a set-word is no different.
bool Check::word_ok(const Cell* w) const {
    if (loop_word(w)) return true;
    uint8_t t = cell::type(w);
    if (t != type_word && t != type_get_word) return false;
    const Cell* v = nullptr;
    if (any_set_word) {
        v = eval::walk::peek_value(w);
        if (!v) return false;
    } else {
        uint32_t ctx = cell::word_context(w);
        int32_t slot = cell::word_index(w);
        if (!ctx || slot < 0 || context::is_stack(ctx)) return false;
        uint32_t values = cell::context_values(context::context_cell(ctx));
        if (!values || slot >= block_actions::buffer_length(values)) return false;
        v = block_actions::cell_at(values, slot);
    }
    switch (cell::type(v)) {
        case type_native: return pure_native(cell::handler_index(v));
        case type_action: return pure_action(cell::handler_index(v));
        case type_op: {
            Cell wrapped = cell::op_wrapped(v);
            uint8_t wt = cell::type(&wrapped);
            if (wt == type_native) return pure_native(cell::handler_index(&wrapped));
            if (wt == type_action) return pure_action(cell::handler_index(&wrapped));
            return false;
        }
        case type_routine: {
            // The type predicates: they only look at their argument.
            int32_t length = 0;
            const char* name = symbols::text(cell::word_symbol(w), &length);
            return name && length > 0 && name[length - 1] == '?';
        }
        default:
            // A word that holds plain data (true, none, a number ...):
            // nothing the body may run sets it. Not the walked series
            // itself, when that is a string, a binary or a vector.
            return inert_type(cell::type(v)) && !walked_series(v);
    }
}

bool Check::block_ok(uint32_t node) {
    if (node == walked) return false;
    for (uint32_t s : seen)
        if (s == node) return true;
    seen.push_back(node);
    int32_t length = block_actions::buffer_length(node);
    for (int32_t i = 0; i < length; i++) {
        if (--budget < 0) return false;
        const Cell* c = block_actions::cell_at(node, i);
        uint8_t t = cell::type(c);
        if (t == type_block || t == type_paren) {
            if (!block_ok(cell::series_node(c))) return false;
        } else if (t == type_word || t == type_get_word) {
            if (!word_ok(c)) return false;
        } else if (t == type_set_word) {
            if (loop_word(c)) continue;
            // Setting a word of a context that tells someone would run code.
            if (!any_set_word || !cell::word_context(c) || context::notifies(cell::word_context(c))) return false;
        } else if (!inert_type(t) || walked_series(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace vum::code_reach
