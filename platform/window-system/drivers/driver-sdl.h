// The display driver over SDL2 (on X11): a window per top-level surface,
// input, text input, cursors, monitors, and presenting the dirty part of a
// back buffer into the window's surface.
#pragma once
#include <memory>

#include "platform/window-system/drivers/display-driver.h"

namespace vum::win {

// null when SDL's video cannot start on the display, SDL's reason then
// told on standard error.
std::unique_ptr<DisplayDriver> make_sdl_driver();

// The window system's key code for an SDL key code (SDL_Keycode).
uint32_t key_from_sdl(int32_t sdl_key);

// The key a shortcut (a key held with Ctrl, or a system key) takes: where
// the layout's own symbol is no Latin one (any letter of a Russian
// layout), the key's Latin meaning, the key at the same place of a US
// keyboard (from its SDL_Scancode), as desktop programs take Ctrl+C from
// the key that types "с". Otherwise, and for a key with no Latin meaning,
// `key` itself.
uint32_t shortcut_key(uint32_t key, int32_t sdl_scancode);

// A key SDL names by nothing (a dead key of a layout, whose accent comes
// with the next key's text): it makes no key event of its own.
bool unnamed_key(int32_t sdl_key);

// The screen's scale from X resources text (the RESOURCE_MANAGER string):
// Xft.dpi / 96, or 1.0 when it is unset or no positive number. Xvfb and
// most X servers leave the DPI SDL would report at 96, while desktops
// state the user's choice there.
double scale_from_x_resources(const char* resources);

}  // namespace vum::win
