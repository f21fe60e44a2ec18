// What the user did to a text or list control carried into its face: the
// control's text, its selection, the item it picked. Apart from the other
// face helpers so that the event code (whose type names include `focus`)
// reaches them.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/window-system/windows.h"

namespace vum::view::gui {

// The face a message reaches (message_target_window) gets its `selected`
// set to n, quietly.
void set_selected_index(const win::Message& message, int32_t n);
// The control's text read into the face the message reaches, then the
// face's change handler told of its `text` (old value none).
void sync_text(const win::Message& message);

// A text control's selection into its face's `selected`: none when
// nothing is selected, else the 1-based first character and the last one
// as a pair!, the numbers a `selected` set by a script selects again.
void read_selection(win::WindowId window, const Cell* face);

}  // namespace vum::view::gui
