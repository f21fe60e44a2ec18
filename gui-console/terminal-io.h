// What the console engine needs from a terminal or a pipe, as routines of
// the terminal front end (gui-console/terminal-front-end.vum): one line read
// after a prompt (edited, hidden, or from a pipe), the terminal's size,
// whether input is a terminal, and the history file's entries and saving.
//
// When standard input is not a terminal, the console echoes the line read
// right after the prompt, so the output of `vum < session` reads as the
// session itself. A script named on the command line is a filter instead:
// `cat data | vum filter.vum > out` writes only what the script prints.
#pragma once

namespace vum::terminal {

// Registers the terminal-... routines for boot-routine.
void register_terminal_routines();

// From now on Ctrl-C (SIGINT) halts the evaluation instead of ending the
// process: a script is halted as typed code is, and says so. Done by the
// first line read from a terminal; a script takes it before it starts.
void catch_interrupts();

// Whether a line read from a pipe is echoed after its prompt (and the end
// of input ends the prompt's line): on for the console, off while a script
// named on the command line runs.
void echo_piped_lines(bool on);

}  // namespace vum::terminal
