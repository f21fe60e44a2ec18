// A tab panel's tabs from the strings of its `data`, its pages (the faces
// of its `pane`, page i for tab i) placed over the tab control's display
// area, and the select and change events of a switch of tabs.
#include <algorithm>
#include <string>

#include "datatypes/block.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/dpi.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"

namespace vum::view::gui {

namespace {

void set_int(const Cell* face, int32_t position, int64_t n) {
    gc::Local v(Cell{});
    cell::make_integer(&v, n);
    set_facet_quiet(face, position, &v);
}

// The page of pane index i, or none.
bool page_at(const Cell* face, int32_t i, Cell* out) {
    const Cell* pane = facet_of(face, facet::pane);
    if (!pane || cell::type(pane) != type_block || i < 0 || i >= block_actions::length_from_head(pane)) return false;
    const Cell* page = series_item(pane, i);
    if (cell::type(page) != type_object) return false;
    *out = *page;
    return true;
}

void show_page(const Cell* page, bool shown) {
    gc::Local flag(Cell{});
    cell::make_logic(&flag, shown);
    set_facet_quiet(page, facet::visible, &flag);
    win::WindowId w = face_handle(page);
    if (w == win::no_window) return;
    win::show_window(w, shown);
    if (shown) win::restack(w, true);
}

}  // namespace

void build_tabs(win::WindowId window, const Cell* face_cell) {
    gc::Local face(*face_cell);
    win::controls::tab_reset(window);
    const Cell* data = facet_of(&face, facet::data);
    if (data && cell::type(data) == type_block) {
        gc::Local labels(*data);
        int32_t n = block_actions::length_from_head(&labels);
        for (int32_t i = 0; i < n; i++) {
            const Cell* v = series_item(&labels, i);
            if (cell::type(v) == type_string) win::controls::tab_insert(window, -1, string::to_utf8(v));
        }
    }
    int32_t count = win::controls::tab_count(window);
    const Cell* selected = facet_of(&face, facet::selected);
    if (selected && cell::type(selected) == type_integer) {
        int64_t n = std::clamp<int64_t>(cell::get_integer(selected), 1, std::max(1, count));
        win::controls::tab_select(window, int32_t(n - 1));
        if (n != cell::get_integer(selected)) set_int(&face, facet::selected, n);
    } else {
        set_int(&face, facet::selected, 1);
    }
}

void select_tab(win::WindowId window, const Cell* face_cell) {
    gc::Local face(*face_cell);
    const Cell* selected = facet_of(&face, facet::selected);
    int32_t count = win::controls::tab_count(window);
    if (!selected || cell::type(selected) != type_integer || count == 0) return;
    int64_t n = std::clamp<int64_t>(cell::get_integer(selected), 1, count);
    int32_t current = win::controls::tab_selection(window);
    // The face holds the old tab's number until the switch tells it the
    // new one, as after a click: the old page is found by it, and a switch
    // that on-select stops leaves it.
    set_int(&face, facet::selected, current + 1);
    if (n - 1 != current) win::controls::tab_select_notifying(window, int32_t(n - 1));
}

void place_page(const Cell* page_cell, win::WindowId tabs, win::WindowId page_window) {
    gc::Local page(*page_cell);
    win::Rect area = win::controls::tab_display_area(tabs);
    double s = scale();
    double x = area.x / s, y = area.y / s, w = area.width / s, h = area.height / s;
    if (s == 1.0) x -= 3, y -= 1, w += 4, h += 3;
    point_type::make_2d_at(facet_of(&page, facet::offset), x, y);
    Cell* size = facet_of(&page, facet::size);
    if (size && cell::type(size) == type_pair) pair_type::make_at(size, int32_t(w), int32_t(h));
    else if (size) point_type::make_2d_at(size, w, h);
    // A page being made has its window before its `state` holds it.
    win::WindowId pw = page_window != win::no_window ? page_window : face_handle(&page);
    if (pw != win::no_window)
        win::move_window(pw, {int32_t(x * s), int32_t(y * s), int32_t(w * s), int32_t(h * s)});
}

void place_pages(win::WindowId tabs, const Cell* face_cell) {
    gc::Local face(*face_cell);
    gc::Local page(Cell{});
    for (int32_t i = 0; page_at(&face, i, &page); i++) place_page(&page, tabs);
}

bool tab_changing(win::WindowId control, const win::Message& event) {
    int32_t current = win::controls::tab_selection(control);
    return make_event(event, uint32_t(std::max(current, 0)), select) == 0;
}

void tab_changed(win::WindowId control, const win::Message& event) {
    gc::Local face(Cell{});
    if (!face_of(control, &face)) return;
    int32_t i = win::controls::tab_selection(control);
    gc::Local page(Cell{});
    // A tab without a page shows none. Every other page hides, not only
    // the one `selected` names: a script may have set that to none or to
    // another number meanwhile, and two pages must never show at once.
    if (page_at(&face, i, &page)) show_page(&page, true);
    for (int32_t k = 0; page_at(&face, k, &page); k++)
        if (k != i) show_page(&page, false);
    make_event(event, uint32_t(i + 1), change);
    if (face_of(control, &face)) set_int(&face, facet::selected, i + 1);
}

void tab_panel_styles(Making& m) { m.style |= ws::clip_siblings | ws::tab_stop; }
void tab_panel_fill(Making& m) { build_tabs(m.window, m.face); }
void tab_panel_data(win::WindowId window, const Cell* face, FaceType) { build_tabs(window, face); }
void tab_panel_selected(win::WindowId window, const Cell* face, FaceType) { select_tab(window, face); }

}  // namespace vum::view::gui
