// The box a GUI user sees a fatal report in. The report always goes to
// standard error; once the GUI shows windows on a display, it is shown in
// a box as well. The box is never made in the failing process (it may be
// in a fault handler, its heap or display connection broken): the program
// runs again as a child that only shows the box, and the process waits
// for it to be closed before it ends.
#pragma once

namespace vum::sys {

// The first argument that makes the program a box's child: the caption
// and the text follow.
inline constexpr const char* error_box_switch = "--vum-error-box";

// From now on fatal reports are shown in a box too (the GUI started on a
// display).
void enable_error_box();

// The caption of an uncaught language error's box: the script's title, or
// "Vum NoName App" until one is set.
void set_app_title(const char* title);
const char* app_title();

// Shows the text in a box with the caption from a child process and waits
// until it is closed; nothing while boxes are not enabled. Async-signal-
// safe: a fault handler may call it.
void show_error_box(const char* caption, const char* text);

// The child's side: shows the box and returns the status to end with.
int run_error_box(const char* caption, const char* text);

}  // namespace vum::sys
