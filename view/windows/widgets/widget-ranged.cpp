// Progress bars, sliders and scrollers: a face taller than wide is
// vertical; a progress bar's or slider's `data` is its position as a
// ratio of its length in pixels of face units, a scroller's its position
// in 0 to 1 and its `selected` its page.
#include <algorithm>

#include "memory/cell-access.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"

namespace vum::view::gui {

int32_t ranged_position(const Cell* data, int32_t length, bool vertical) {
    double d = 0;
    if (data && (cell::type(data) == type_float || cell::type(data) == type_percent)) d = cell::get_double(data);
    // Out of 0 to 1 would put the thumb or fill beyond the bar.
    if (!(d >= 0)) d = 0;
    if (d > 1) d = 1;
    int32_t p = int32_t(d * length);
    return vertical ? length - p : p;
}

void ranged_styles(Making& m) {
    namespace c = win::controls;
    if (m.h <= m.w) return;
    switch (m.type) {
        case FaceType::progress: m.control = uint32_t(c::progress_style::vertical); break;
        case FaceType::slider:
            m.control = uint32_t(c::track_bar_style::vertical | c::track_bar_style::down_is_left);
            break;
        default: m.control = uint32_t(c::scroll_bar_style::vertical); break;
    }
}

// A slider or progress bar spans its length in pixels of face units.
void ranged_set_up(Making& m) {
    int32_t length = int32_t(std::max(m.w, m.h));
    win::send(m.window, win::controls::msg::set_range, 0, length);
    win::send(m.window, win::controls::msg::set_position,
              uint64_t(int64_t(ranged_position(facet_of(m.face, facet::data), length,
                                               m.type == FaceType::slider && m.h > m.w))));
}

// A scroller's `selected` is its page as a part of 0 to 100; none below
// 0, and it is 10% and says so.
void scroller_set_up(Making& m) {
    const Cell* face = m.face;
    const Cell* selected = facet_of(face, facet::selected);
    double page = selected && (cell::type(selected) == type_float || cell::type(selected) == type_percent)
                      ? cell::get_double(selected)
                      : selected && cell::type(selected) == type_integer ? cell::get_integer(selected) : 0.1;
    if (page < 0) {
        page = 0.1;
        Cell v;
        cell::make_float(&v, page);
        v.header = type_percent;
        set_facet_quiet(face, facet::selected, &v);
    }
    win::controls::set_scroll_bar_state(m.window, {0, 100, int32_t(std::min(page, 1.0) * 100), 0});
    Cell zero;
    cell::make_float(&zero, 0.0);
    set_facet_quiet(face, facet::data, &zero);
}

void ranged_data(win::WindowId window, const Cell* face, FaceType type) {
    const Cell* data = facet_of(face, facet::data);
    if (type == FaceType::scroller) {
        if (!data || cell::type(data) != type_float) return;
        double v = std::clamp(cell::get_double(data), 0.0, 1.0);
        if (!(v == v)) v = 0;
        win::ScrollState bar = win::controls::scroll_bar_state(window);
        bar.position = bar.min + int32_t(v * (bar.max - bar.min));
        win::controls::set_scroll_bar_state(window, bar);
        return;
    }
    double w = 0, h = 0;
    if (!xy_of(facet_of(face, facet::size), &w, &h)) return;
    int32_t length = int32_t(std::max(w, h));
    win::send(window, win::controls::msg::set_position,
              uint64_t(int64_t(ranged_position(data, length, type == FaceType::slider && h > w))));
}

void scroller_selected(win::WindowId window, const Cell* face, FaceType) {
    const Cell* selected = facet_of(face, facet::selected);
    double page = -1;
    if (selected && (cell::type(selected) == type_float || cell::type(selected) == type_percent))
        page = cell::get_double(selected);
    if (!(page >= 0)) return;  // a page below nothing is not taken
    win::ScrollState bar = win::controls::scroll_bar_state(window);
    bar.page = int32_t(std::min(page, 1.0) * (bar.max - bar.min));
    win::controls::set_scroll_bar_state(window, bar);
}

}  // namespace vum::view::gui
