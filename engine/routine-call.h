// Calling a routine!: handing the arguments the interpreter fetched to the
// C++ code behind the routine in the form its spec declares, and turning the
// code's plain result back into a value (datatypes/function.h describes the
// forms).
#pragma once
#include <cstdint>
#include <vector>

#include "memory/cell.h"

namespace vum::eval {

// Start-up (from eval::init): the type words arguments are marshalled by.
void init_routine_calls();

// The routine's arguments are cells 0.. of the current frame, in spec
// order; its result is left in cell 0. `name` is the word it was called
// by, for reports. A marshalled routine's arguments are checked against
// the first word of each type block, from the last argument to the first:
// a block that does not start with a word raises script invalid-type-spec,
// an argument outside the type it names script expect-arg. Errors the code
// raises pass through.
void call_routine(const Cell* routine, const Cell* name);

// What call_routine reads off a marshalled routine's spec at every call,
// read once: into `plan` the argument count, each argument's form and
// check, and each argument's spec position; into `words` the first word
// of each argument's type block, whose value is read at the call; into
// `blocks` the spec and the type blocks those were read from, which must
// stay as they are for the plan to hold. False, with nothing planned, for
// a spec whose call raises invalid-type-spec (call_routine raises it).
bool plan_routine(const Cell* routine, std::vector<int32_t>& plan, std::vector<Cell>& words,
                  std::vector<uint32_t>& blocks);
// call_routine through a plan made for this routine from blocks unchanged
// since: the same checks in the same order, the same errors.
void call_planned_routine(const Cell* routine, const Cell* name, const int32_t* plan, const Cell* words);

}  // namespace vum::eval
