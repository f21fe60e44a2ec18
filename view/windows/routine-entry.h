// The module's routines as the runtime finds them: a C entry of the name
// the boot image gives, calling the C++ routine behind it. `routine` is
// named as seen where the entry is written; an entry written inside a
// namespace still has its plain C name.
#pragma once
#include <cstdint>

#include "datatypes/function.h"
#include "memory/cell-access.h"
#include "memory/value-stack.h"

namespace vum::view::gui {

// A routine's answer of nothing: unset as its result.
inline routines::MachineValue unset_result() {
    cell::make_unset(stack::result());
    return {.integer = 0};
}

}  // namespace vum::view::gui

#define VUM_VIEW_ROUTINE(entry, routine)                                                                  \
    extern "C" vum::routines::MachineValue entry(const vum::routines::MachineValue* args, int32_t count) { \
        return routine(args, count);                                                                      \
    }
