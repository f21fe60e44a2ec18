// The face helpers the window procedure calls: the focus a window face
// hands on, an area's scroll bars, a slider's or scroller's facets.

#include <algorithm>

#include "memory/cell-access.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/face-geometry.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/widgets/window-proc.h"

namespace vum::view::gui {

void focus_selected_face(win::WindowId window) { focus_selected(window); }

void check_area_bars(win::WindowId control) { area_scrollbars(control, nullptr); }

namespace {

// A scroller face's page factor (its `selected`, the page's part of the
// range) or line-step factor (its `extra` when a number, else a tenth of
// the page).
double scroller_factor(const Cell* face, bool page) {
    const Cell* selected = facet_of(face, facet::selected);
    double p = selected && (cell::type(selected) == type_float || cell::type(selected) == type_percent)
                   ? cell::get_double(selected)
                   : 0.1;
    if (!(p >= 0)) p = 0.1;
    if (page) return p;
    const Cell* extra = facet_of(face, facet::extra);
    if (extra && (cell::type(extra) == type_float || cell::type(extra) == type_percent)) return cell::get_double(extra);
    return p / 10;
}

}  // namespace

// A slider's new position, or a scroller's moved by the press, into the
// face's facets.
bool sync_control_scroll(const win::Message& m) {
    auto control = win::WindowId(m.b);
    if (control == win::no_window || !win::is_window(control)) return false;
    gc::Local face(Cell{});
    if (!face_of(control, &face)) return false;
    const win::WindowClass* c = win::class_of(control);
    if (!c) return false;
    uint64_t code = m.a & 0xFF;
    bool vertical = m.a & win::scroll::vertical;
    if (is_class(c, class_names::slider)) {
        int64_t range = win::send(control, win::controls::msg::get_range);
        int32_t min = int32_t(uint32_t(range)), max = int32_t(range >> 32);
        int32_t position = int32_t(win::send(control, win::controls::msg::get_position));
        // A vertical slider's data runs from its bottom.
        sync_slider(&face, vertical ? max - position + min : position, min, max);
    } else if (is_class(c, class_names::scroller)) {
        if (code == win::scroll::end) return false;
        win::ScrollState bar = win::controls::scroll_bar_state(control);
        int32_t range = bar.max - bar.min;
        int64_t position = bar.position;
        switch (code) {
            case win::scroll::line_up:
            case win::scroll::line_down: {
                int64_t step = int64_t(range * scroller_factor(&face, false));
                position += code == win::scroll::line_up ? -step : step;
                break;
            }
            case win::scroll::page_up:
            case win::scroll::page_down: {
                // Clamped too: past the range the face's data would leave 0 to 1.
                int64_t step = int64_t(range * scroller_factor(&face, true));
                position += code == win::scroll::page_up ? -step : step;
                break;
            }
            default: position = m.point.x; break;
        }
        bar.position = int32_t(std::clamp<int64_t>(position, bar.min, bar.max));
        win::controls::set_scroll_bar_state(control, bar);
        bar = win::controls::scroll_bar_state(control);
        // The last page ends the range: its position reads as all of it.
        int32_t last = std::max(bar.min, bar.max - std::max(bar.page - 1, 0));
        win::ScrollState shown = bar;
        if (bar.position >= last && last > bar.min) shown.position = bar.max;
        sync_scroller(&face, shown);
    } else {
        return false;
    }
    return true;
}

}  // namespace vum::view::gui
