// Keeping native state and face facets in step: a window's frame, the
// focus a window face hands on, the text of a control read back into its
// face, scroller and slider positions as ratios, and a window redrawn,
// refreshed or shown.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/geometry.h"
#include "platform/window-system/window-messages.h"
#include "platform/window-system/windows.h"
#include "view/windows/widgets/text-sync.h"

namespace vum::view::gui {

// The client corner inside the window's rectangle (zero or negative) and
// the non-client size; false (nothing set) when the client area has no
// width or the window is gone.
bool frame_geometry(win::WindowId window, win::Point* origin, win::Point* frame);

// The window of the face a window face holds in its `selected` facet.
win::WindowId focus_target(win::WindowId window);
// Focuses that window when there is one; the previous focus.
win::WindowId focus_selected(win::WindowId window);

// A 4-byte tuple whose transparency byte is not 0.
bool transparent_color(const Cell* value);

// A position between min and max as a ratio of the range, and a page as a
// part of it; with max equal to min both are 0 (the range is empty, there
// is nothing to divide).
double position_ratio(int32_t position, int32_t min, int32_t max);
double page_ratio(int32_t page, int32_t min, int32_t max);

// A scroller face's `data` (float!) and `selected` (percent!) from the
// bar's state.
void sync_scroller(const Cell* face, const win::ScrollState& bar);
// A slider face's `data` from its position: a percent! stays one, any
// other type becomes a float!.
void sync_slider(const Cell* face, int32_t position, int32_t min, int32_t max);

// For an area face: its text (the face's own when text is null) decides
// which scroll bars its window shows. Lines that wrap (its para's `wrap?`)
// need at most a vertical bar, when they are taller than the client area;
// otherwise the widest line against the client width decides the
// horizontal bar, and the lines' height against the client height the
// vertical one.
void area_scrollbars(win::WindowId window, const Cell* text);

// Work done for a window on another monitor: its DPI current for the
// scope, the one before given back when the scope ends, however it ends.
class DpiScope {
public:
    explicit DpiScope(win::WindowId window);
    ~DpiScope();
    DpiScope(const DpiScope&) = delete;
    DpiScope& operator=(const DpiScope&) = delete;

private:
    int32_t saved_;
};

// Makes the native view of a face inside a parent window with the
// parent's DPI current; an error raised while it is made unwinds after
// the DPI is given back.
using ViewMaker = win::WindowId (*)(const Cell* face, win::WindowId parent);
win::WindowId make_view(const Cell* face, win::WindowId parent, ViewMaker make);

// The control's text into the face's `text`: made a string! when it is
// not one, emptied for no text, else filled in place. A face without a
// window is left as it is.
void get_text_alt(const Cell* face);
// Whether a face's `text` holds the control's text as it stands (a value
// that is not a string holds the empty text), found without making the
// string's UTF-8 when it is ASCII in one-byte units.
bool holds_control_text(const Cell* text, win::WindowId window);
// The face's `text`, if it holds the control's text, taken as read from
// it: the next read puts in it only what the control's edits change, so
// the first key after a long text was set costs no more than the next.
void text_read_in_step(win::WindowId window, const Cell* text);

}  // namespace vum::view::gui
