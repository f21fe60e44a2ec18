// The GUI console's ties to the runtime: the choice of the window over the
// terminal at start-up, the print hooks that route every output into the
// terminal of the window, and the caret blink time.
#pragma once

namespace vum::console::gui_window {

// True when the console should be the window: an event script is given
// (VUM_GUI_EVENTS), or a display exists and standard input and output are
// both terminals. The caller has already found no script named.
bool wanted();

// Starts the GUI console (gui-console-ctx/launch): it returns only when the
// console could not run, with the exit status to end with.
int run();

// The routines gui-console/*.vum bind with boot-routine.
void register_routines();

}  // namespace vum::console::gui_window
