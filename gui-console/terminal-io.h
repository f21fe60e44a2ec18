// What the console engine needs from a terminal or a pipe, as routines of
// the terminal front end (gui-console/terminal-front-end.vum): one line read
// after a prompt (edited, hidden, or from a pipe), the terminal's size,
// whether input is a terminal, and the history file's entries and saving.
//
// When standard input is not a terminal, the line read is echoed right after
// the prompt, so the output of `vum < session` reads as the session itself.
#pragma once

namespace vum::terminal {

// Registers the terminal-... routines for boot-routine.
void register_terminal_routines();

// From now on Ctrl-C (SIGINT) halts the evaluation instead of ending the
// process: a script is halted as typed code is, and says so. Done by the
// first line read from a terminal; a script takes it before it starts.
void catch_interrupts();

}  // namespace vum::terminal
