// A face's `menu` facet in the window system's menus: the grammar built
// into menus (for a window, its menu bar unless the block starts with
// `popup`; for any face, its context menu on a right press), the
// selection kept as the menus report it, and the `menu` event of a chosen
// item with its action word.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/window-system/menus.h"

namespace vum::view::gui {

// In a menu block a string is an item's label (a block after it is its
// submenu, a word its action word), the word `---` a separator; every
// other value adds nothing. A block met again inside itself, or nested
// deeper than max_menu_depth, gives an empty submenu.
constexpr int32_t max_menu_depth = 64;
// The top-level's bar made again from its face's `menu`: the old one
// destroyed, a new one built when the facet is a menu bar, else none.
void update_menu_bar(win::WindowId window, const Cell* face);
// The face of `window` shows its context menu at a screen point and tracks
// it: true when it opened.
bool show_context_menu(win::WindowId window, win::Point screen);
// The owner heard of a selection (a menu_select message).
void menu_selected(const win::Message& message);
// An item was chosen: the `menu` event of the last selected item.
void menu_command(win::WindowId window, const win::Message& message);

}  // namespace vum::view::gui
