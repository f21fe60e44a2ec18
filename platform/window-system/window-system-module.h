// The window system lives in a module of its own (libvum-windows.so, over
// Cairo, SDL2 and Xlib) that the program loads on first use, so start-up
// maps none of those libraries. The runtime reaches it through these calls;
// programs linked with the module (its tests and probes) find it at once.
#pragma once
#include "platform/window-system/clipboard.h"

namespace vum::clip {

// The clipboard the environment's routines use (system_clipboard() in the
// module); failed, or false, when the module cannot be loaded.
ReadStatus read_system_clipboard(Content& content);
bool write_system_clipboard(const Content& content);

}  // namespace vum::clip

namespace vum::win {

// A modal error box of the display with the caption and text, shown until
// the user closes it; false when it cannot be shown (no display, or the
// module cannot be loaded).
bool show_error_box(const char* caption, const char* text);

// True when a display is to be used and opens: the module's own decision
// (display_opens() there, which says once on standard error that a named
// display did not open), so the console's choice and the GUI's drivers and
// clipboard agree. False, silently, when the module cannot be loaded.
bool display_available();

}  // namespace vum::win
