// The window procedure's hooks that the face helpers serve.
#include "view/windows/face-geometry.h"
#include "view/windows/window-proc.h"

namespace vum::view::gui {

void focus_selected_face(win::WindowId window) { focus(window); }

void check_area_bars(win::WindowId control) { area_scrollbars(control, nullptr); }

}  // namespace vum::view::gui
