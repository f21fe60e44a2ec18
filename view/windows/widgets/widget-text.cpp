// Fields and areas: the window system's edit control, single-line or
// multi-line, with its cue, its password character and its selection from
// the face, and an area's scroll bars kept in step with its text.
#include <algorithm>
#include <string>

#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "memory/cell-access.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/face-flags.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/widgets/window-proc.h"

namespace vum::view::gui {

namespace {

namespace es = win::controls::edit_style;

// The face's `selected` pair, when it is one, as the control's selection.
void select_from_pair(win::WindowId window, const Cell* face) {
    const Cell* selected = facet_of(face, facet::selected);
    if (selected && cell::type(selected) == type_pair) {
        int32_t a = pair_type::x_of(selected), b = pair_type::y_of(selected);
        win::send(window, win::controls::msg::set_selection, uint64_t(std::max(0, std::min(a, b) - 1)),
                  std::max(a, b));
    }
}

bool has_para_object(const Cell* face) {
    const Cell* para = facet_of(face, facet::para);
    return para && cell::type(para) == type_object;
}

}  // namespace

void field_styles(Making& m) {
    m.control = es::tab_stop | es::auto_hscroll;
    if (m.flags & face_flag::password) m.control |= es::password;
    if (!has_para_object(m.face)) m.control |= es::no_hide_selection;
    if (!m.no_border) m.ex_style |= ws_ex::client_edge, m.control |= es::client_edge;
}

void area_styles(Making& m) {
    m.style |= ws::vscroll;
    m.control = es::tab_stop | es::auto_vscroll | es::multi_line;
    if (!has_para_object(m.face)) m.style |= ws::hscroll, m.control |= es::no_hide_selection | es::auto_hscroll;
    if (!m.no_border) m.ex_style |= ws_ex::client_edge, m.control |= es::client_edge;
}

void field_set_up(Making& m) {
    std::string hint;
    if (hint_option(m.face, &hint)) win::controls::set_cue(m.window, hint);
    if (m.flags & face_flag::password) win::send(m.window, win::controls::msg::set_password_char, 0x25CF);
    select_from_pair(m.window, m.face);
}

void area_set_up(Making& m) {
    std::string hint;
    if (hint_option(m.face, &hint)) win::controls::set_cue(m.window, hint);
    // The font first: an area measures its lines as its text comes, and
    // again when its font changes.
    apply_look(m.window, m.face);
    set_area_text(m.window, m.face);
    select_from_pair(m.window, m.face);
}

void text_selected(win::WindowId window, const Cell* face, FaceType) {
    const Cell* selected = facet_of(face, facet::selected);
    int64_t a = 0, b = 0;
    if (selected && cell::type(selected) == type_pair) {
        int32_t p = pair_type::x_of(selected), q = pair_type::y_of(selected);
        a = std::max(0, std::min(p, q) - 1), b = std::max(0, std::max(p, q));
    }
    win::send(window, win::controls::msg::set_selection, uint64_t(a), b);
}

bool area_notified(const Notice& n) {
    if (n.code != notify::text_changed) return false;
    make_event(n.event, sync_text_change, change);
    if (win::is_window(n.control)) check_area_bars(n.control);
    return true;
}

}  // namespace vum::view::gui
