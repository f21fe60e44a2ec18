// Faces that draw themselves (`base` and `rich-text`): the procedure of
// their window class, which paints each through a drawing session (the
// face's `draw` block, or its `on-drawing` actor through a `drawing`
// event), keeps the mouse capture balanced, turns an input method's
// composition into `ime` events, and answers hit tests and cursors. Their
// transparency is the window system's compositing of children over their
// parent: a face whose colour is not opaque is a transparent window that
// paints over what its parent painted.
//
// Also a face or a screen captured as an image, and `draw-face`.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/window-system/windows.h"

namespace vum::view::gui {

int64_t base_procedure(win::WindowId window, const win::Message& message);
// The transparent companion class: takes no activation and lets the
// pointer through.
int64_t base_internal_procedure(win::WindowId window, const win::Message& message);

// The set-up of a new base window for its face: a rich-text face takes the
// input method, a `caret` option makes the caret, and the window paints
// over its parent when the face's colour is not opaque.
void setup_base_face(win::WindowId window, const Cell* face);
// The pointer the face's `cursor` option names over its window (a word's
// system cursor or an image's own), or the class's without the option.
void apply_cursor_option(win::WindowId window, const Cell* face);
// The face's look changed (its colour among others): the window follows
// the colour's opacity and is painted again, in place.
void redraw_base_face(win::WindowId window, const Cell* face);

// The face as an image into *out: a window face, panel or any face with a
// window, its window and what it holds, rendered as it would show (also
// while hidden), at its pixel size; a screen face, what its monitor shows
// at the monitor's pixel size: the display's own pixels where it gives them
// back, else (headless) the top-levels on the monitor over black. None for
// a face with no window and a screen with no monitor.
void face_to_image(const Cell* face, Cell* out);

// The session a window's `drawing` event draws into, null outside it.
void* open_session(win::WindowId window);


}  // namespace vum::view::gui
