// The consoles' input history as a file shares it: the text of the
// terminal console's history file, and the merge that lets two consoles
// save one history without either losing what the other added.
#pragma once
#include <string>
#include <vector>

namespace vum::console_history {

using Entries = std::vector<std::string>;  // newest first

// The entries of a history file: one string of the language a line, in
// double quotes with its caret escapes, as entry_text writes them. A line
// that holds anything else (edited by hand) is an entry of its text, blanks
// around it left out; a blank line is none.
Entries parse(const std::string& text);

// One entry as a line of the file.
std::string entry_text(const std::string& entry);

// What to save when this console's history went from `ours_base` to
// `ours` while the file went from `file_base` (what this console last read
// or wrote there) to `theirs` (what another console saved since). Both
// sides only ever add entries at the head or take them from there, so each
// side's change is its new head and the count of old head entries it took.
// The result is this console's new entries, then the other's, then what
// is left of the file as this console last knew it, less the entries this
// console took away (each where it is found first).
Entries merge(const Entries& ours, const Entries& ours_base, const Entries& theirs, const Entries& file_base);

}  // namespace vum::console_history
