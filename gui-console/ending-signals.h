// The GUI console and the signals that end a program from outside: SIGTERM
// (a session or service manager stopping it) and SIGHUP (the terminal it
// was started from closed). The window has no input line saved as it goes,
// as the terminal console's history is: such a signal first ends what runs
// (as a halt does), the console saves its settings and history, and only
// then does the signal end the process, as it would have.
#pragma once

namespace vum::console::ending_signals {

// The routines gui-console.vum binds with boot-routine.
void register_routines();

}  // namespace vum::console::ending_signals
