/*
 * Checks arguments against typesets, reads words, and stores the value on top of the argument
 * stack into words and context slots. A failed check raises a script error: expect-arg names the
 * current frame, and need-value, no-value or not-defined names the word. The setters copy the top
 * cell into a local before storing it. They reach the storage through slot_address_checked, which
 * finds it either on the stack or in the context's cell series.
 */
#include "memory/typed-access.h"

#include "memory/collector.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/value-stack.h"

namespace vum::typeset {

// function_word is not used: the error names the frame given by stack::frame_name_for_error and
// passes none! as the parameter.
const Cell* check_arg(const Cell* typeset, const Cell* function_word, const Cell* value) {
    (void)function_word;
    if (has_type(typeset, cell::type(value))) return value;
    Cell name = stack::frame_name_for_error();
    Cell type = cell::make_datatype(cell::type(value));
    Cell parameter;
    cell::make_none(&parameter);
    errors::raise(err::script::expect_arg, &name, &type, &parameter);
}

int32_t check_arg_at(const Cell* typeset, const Cell* function_word, int32_t index) {
    // A negative index is returned as it is, and no stack argument is read.
    if (index < 0) return index;
    check_arg(typeset, function_word, stack::arg(index));
    return index;
}

const Cell* check_refined_arg(const Cell* refinement, const Cell* typeset, const Cell* function_word,
                              const Cell* value) {
    // A refinement cell whose w1 is 0, as init_refinements leaves it when the refinement is false,
    // skips the check.
    if (refinement->w1 == 0) return value;
    return check_arg(typeset, function_word, value);
}

}  // namespace vum::typeset

namespace vum::function {

void init_refinements(const Cell* refinement, int32_t index, int32_t count) {
    // The default truthy call does not check, so an unset! refinement counts as true and is
    // marked. Example: index 3 with count 2 turns arguments 4 and 5 into none!.
    if (logic::truthy(refinement)) {
        stack::arg(index)->w1 = 1;
        return;
    }
    for (int32_t i = 1; i <= count; i++) cell::make_none(stack::arg(index + i));
}

}  // namespace vum::function

namespace vum::word {

void set_global(Cell* word) {
    Cell* top = stack::top_cell();
    if (cell::type(top) == type_unset) errors::raise(err::script::need_value, word);
    // The value is copied off the stack first, so the word does not receive a pointer into the
    // stack slot.
    Cell value = *top;
    context::set_word_value(word, &value);
}

void set_global_drop(Cell* word) {
    set_global(word);
    stack::reset_to_base();
}

Cell* get_checked(const Cell* word) {
    Cell* value = context::get_word_value(word);
    if (cell::type(value) == type_unset) errors::raise(err::script::no_value, word);
    return value;
}

}  // namespace vum::word

namespace vum::context {

void set_slot(uint32_t ctx, int32_t index) {
    Cell* top = stack::top_cell();
    if (cell::type(top) == type_unset) {
        Cell w = *word_at(ctx, index);
        errors::raise(err::script::need_value, &w);
    }
    Cell value = *top;
    *slot_address_checked(ctx, index) = value;
}

void set_slot_unchecked(uint32_t ctx, int32_t index) {
    Cell value = *stack::top_cell();
    *slot_address_checked(ctx, index) = value;
    // Unlike set_slot, this skips the unset! test, marks the word of an object slot as changed and
    // resets the stack afterwards.
    if (kind_of(ctx) == kind_object) word_at(ctx, index)->header |= cell::flag_slot_changed;
    stack::reset_to_base();
}

Cell* slot_address_checked(uint32_t ctx, int32_t index) {
    Cell* c = context_cell(ctx);
    // A context cell whose w2 is 0 has no storage, so any slot access raises not-defined naming
    // the slot's word.
    if (c->w2 == 0) {
        Cell w = *word_at(ctx, index);
        errors::raise(err::script::not_defined, &w);
    }
    // Stack-flagged contexts keep their slots in the stack; all others keep them in the w2 cell
    // series at the index.
    if (c->header & cell::flag_stack_context) return stack::stack_context_slot(c->w2, index);
    return series::cells_mut_untracked(c->w2) + index;  // value storage, never code
}

}  // namespace vum::context

namespace vum::logic {

bool truthy(const Cell* c, bool check, const Cell* argument) {
    switch (cell::type(c)) {
        case type_none: return false;
        case type_logic: return c->w1 != 0;
        case type_unset:
            if (check) errors::raise(err::script::no_value, argument);
            return true;
        default: return true;
    }
}

}  // namespace vum::logic
