// What the gui-test words share: their arguments' one failure and the
// driver they act on.
#pragma once
#include "memory/cell.h"
#include "memory/raise-error.h"
#include "platform/window-system/drivers/driver-headless.h"

namespace vum::view {

// An argument a gui-test word cannot take: invalid-arg, raised.
[[noreturn]] inline void reject_arg(const Cell* value) { errors::raise(err::script::invalid_arg, value); }

// The headless driver of the running window system, started if need be.
// gui-test exists only where the headless driver is the one chosen; a
// system already running on a display is refused (invalid-arg, with the
// driver's name).
win::HeadlessDriver& headless();

}  // namespace vum::view
