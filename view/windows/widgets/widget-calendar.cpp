// A calendar face's month calendar and its `data`: a date! sets the
// control (its year clamped to what the control shows), anything else is
// replaced by the control's date; the user's pick is read back as a date
// without time or zone, which is the only way `data` follows the control.
#include <cstdint>

#include "datatypes/date.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"

namespace vum::view::gui {

namespace {

int32_t date_field(const Cell* date, int32_t index) {
    Cell out;
    date_type::get_field(date, index, &out);
    return cell::type(&out) == type_integer ? int32_t(cell::get_integer(&out)) : 0;
}

}  // namespace

void read_calendar(win::WindowId window, const Cell* face_cell) {
    int32_t y, m, d;
    if (!win::controls::calendar_get(window, &y, &m, &d)) return;
    gc::Local face(*face_cell);
    gc::Local date(Cell{});
    date_type::make_at(&date, y, m, d, 0, 0, false);
    set_facet_quiet(&face, facet::data, &date);
}

void set_calendar_date(win::WindowId window, const Cell* face) {
    const Cell* data = facet_of(face, facet::data);
    if (data && cell::type(data) == type_date) {
        win::controls::calendar_set(window, date_field(data, date_type::field_year),
                                    date_field(data, date_type::field_month), date_field(data, date_type::field_day));
        return;
    }
    read_calendar(window, face);
}

void calendar_picked(win::WindowId control) {
    gc::Local face(Cell{});
    if (face_of(control, &face)) read_calendar(control, &face);
}

void calendar_fill(Making& m) { set_calendar_date(m.window, m.face); }
void calendar_data(win::WindowId window, const Cell* face, FaceType) { set_calendar_date(window, face); }

}  // namespace vum::view::gui
