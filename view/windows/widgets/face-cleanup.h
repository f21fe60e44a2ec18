// Letting go of what a face holds natively when its window goes or the
// face is taken down.
#pragma once

#include "memory/cell.h"
#include "platform/window-system/window-messages.h"

namespace vum::view::gui {

// For a window being destroyed: its render target released, and its caret
// when the caret is its own.
void window_destroyed(win::WindowId window);

// Frees a face that has a window, and the faces of its pane: a window face
// is hidden first, its font and para forget it, a panel's own window is
// destroyed, a window face's `selected` is cleared and its window marked
// to close without a `close` event; each face's link from its window is
// dropped and its `state` becomes none. With close, the window is sent a
// close request. A face without a window is left as it is.
void free_faces(const Cell* face, bool close);

}  // namespace vum::view::gui
