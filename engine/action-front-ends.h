// The action front-ends: the code behind every action! value. A front-end
// takes the refinement positions of its call (actions::NativeFn), reads the
// arguments from the current frame, normalises the refinement arguments
// whose meaning does not depend on the datatype (form and mold limits,
// append, insert and change ranges, pick and poke indexes ...), dispatches
// on the first argument's datatype and leaves the result in stack::arg(0).
// append and insert without refinements first offer a string! or block! to
// the datatype's quick insert, which takes the values that need neither
// forming nor spreading into a series nobody owns.
//
// Slot 7 (path evaluation) and slot 9 (comparison) have no action word but
// get front-ends too, so compiled code can reach those handlers the same
// way; slot 8 has none.
//
// The port actions that datatypes/actions.h gives no signature of their own
// (create, close, open?, update) take actions::TargetFn, as delete and
// query do.
#pragma once

#include <cstdint>

#include "memory/cell.h"

namespace vum::actions {

// append's front end, which a call node compares with its native to offer
// the two arguments of a call without refinements to append_plain first.
extern void (*const append_front_end)(const int32_t* refinements);

// form's and mold's front ends, whose result is always a text they made;
// and the text the last of their calls made, set as the call's last step.
// A call node that ran one of them as its argument, saw the call through
// to its end and then copied the text out may give that text back at once
// (memory::release_fresh): nothing else can name it.
extern void (*const form_front_end)(const int32_t* refinements);
extern void (*const mold_front_end)(const int32_t* refinements);
extern uint32_t last_made_text;

// The front end's first step for a call without refinements: the
// datatype's quick insert of value at the tail of series, its result left
// in series. False, with nothing changed, where the front end must go on.
bool append_plain(Cell* series, const Cell* value);

// Start-up, right after fill_table: fills the natives module's front-end
// table.
void register_front_ends();

}  // namespace vum::actions
