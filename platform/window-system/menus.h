// Menus: bars drawn in a top-level's menu band and pop-up menus shown as
// popup top-levels, both in the window system's one light theme, with
// their tracking. A menu is a 32-bit handle into a table of the running
// system: items with a label (a tab, then shortcut text drawn at the
// right), an identifier, a word of data, a submenu, or a separator line.
//
// Tracking runs a loop of its own, as a modal dialog would: while it runs
// the pointer and the keys belong to the menus, and only paints, timers
// and posted messages reach windows. Its owner hears `menu_select` as the
// selection moves (a = the item's position, b = the menu; a =
// menu_closed when the menus close) and, when an item is chosen, a
// posted `command` with a = the item's identifier and b = 0 (no control).
#pragma once
#include <cstdint>
#include <string>

#include "platform/geometry.h"
#include "platform/window-system/window-messages.h"

namespace vum::win {

using MenuId = uint32_t;
constexpr MenuId no_menu = 0;

namespace menus {

struct Item {
    std::string text{};  // the label; after a tab, shortcut text drawn right-aligned
    int32_t id = 0;
    int64_t data = -1;
    MenuId submenu = no_menu;  // owned by the item: destroyed with its menu
    bool separator = false;
    bool checked = false;
    bool disabled = false;
};

// The `a` of the menu_select sent when the menus close.
constexpr uint64_t menu_closed = 0xFFFF0000;

// How long the pointer rests on an item before its submenu opens.
constexpr uint64_t hover_open_ms = 300;
// With a virtual clock (headless), how long of it a menu waits for input
// before it closes with no choice.
constexpr uint64_t unanswered_ms = 1000;

MenuId create_bar();
MenuId create_popup();
// Destroys the menu and its submenus; a bar set on a window is taken off
// it first. False when it is not a menu.
bool destroy(MenuId menu);
bool is_menu(MenuId menu);
// Inserts before `position` (beyond the end, or negative: at the end).
// False when the menu is unknown, or the submenu is not a free pop-up menu
// (one that is no other item's, not a bar and not the menu itself).
bool insert(MenuId menu, int32_t position, const Item& item);
int32_t count(MenuId menu);
// The item at a 0-based position; false when there is none.
bool item(MenuId menu, int32_t position, Item* out);
// The menus alive in the running system (what a leak would make grow).
size_t live_count();

// Makes `bar` the top-level's menu bar, drawn in its menu band (no_menu:
// none). The old bar is left alive for the caller to destroy. False for a
// child or a dead window, or when `bar` is not a bar.
bool set_bar(WindowId top_level, MenuId bar);
MenuId bar_of(WindowId top_level);
// Draws the bar again (after its items changed).
void redraw_bar(WindowId top_level);

// Shows a pop-up menu with its corner at a screen point (moved so that it
// stays on the monitor) and tracks it until it closes; `owner` is told.
// Returns the chosen item's identifier (its command is posted too), or -1
// when the menu closed without a choice. A press outside closes it; only
// the left button chooses.
int32_t track_popup(MenuId menu, Point screen, WindowId owner);
// Tracks a top-level's bar: from a press on entry `entry`, or from the
// keyboard (entry -1: the first entry selected, nothing opened).
int32_t track_bar(WindowId top_level, int32_t entry);
bool tracking();
// Closes the menus being tracked without a choice.
void cancel();

// The bar entry under a point of the top-level's own coordinates, or -1.
int32_t bar_entry_at(WindowId top_level, Point window_point);
// Where an item is on the screen: an entry of a bar set on a window, or
// an item of a menu open while tracking; empty otherwise.
Rect item_rect(MenuId menu, int32_t position);
// The popup top-level an open menu is shown in, or no_window.
WindowId popup_window(MenuId menu);

}  // namespace menus

}  // namespace vum::win
