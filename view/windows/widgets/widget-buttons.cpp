// Buttons, toggles, checks and radios: the window system's button in each
// of its styles, a check state set from the face's `data` and read back
// into it when the user clicks, and the events their clicks make.
#include "datatypes/object.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/face-flags.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/widgets/window-proc.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

namespace {

namespace bs = win::controls::button_style;

// The check state `data` stands for: true, false, or none for the third
// state of a three-state check.
int64_t check_state_of(const Cell* face, bool tri_state) {
    const Cell* data = facet_of(face, facet::data);
    if (data && cell::type(data) == type_logic)
        return cell::logic_value(data) ? win::controls::checked : win::controls::unchecked;
    if (data && cell::type(data) == type_none && tri_state) return win::controls::indeterminate;
    return win::controls::unchecked;
}

// The control's check state into its face's `data`, a three-state check's
// first moved on to the next when `cycle`.
void sync_check(win::WindowId control, bool cycle) {
    int64_t state = win::send(control, win::controls::msg::get_check);
    // A check that moves its own state on a click is not moved again.
    uint32_t kind = win::control_style_of(control) & bs::kind_mask;
    if (cycle && kind == bs::three_state) {
        state = (state + 1) % 3;
        win::send(control, win::controls::msg::set_check, uint64_t(state));
    }
    gc::Local face(Cell{});
    if (!face_of(control, &face)) return;
    gc::Local data(Cell{});
    if (state == win::controls::indeterminate) cell::make_none(&data);
    else cell::make_logic(&data, state == win::controls::checked);
    set_facet_quiet(&face, facet::data, &data);
}

bool is_checked(win::WindowId control) {
    return win::send(control, win::controls::msg::get_check) == win::controls::checked;
}

}  // namespace

void button_styles(Making& m) { m.control = bs::multi_line; }
void toggle_styles(Making& m) { m.control = bs::push_like | bs::auto_check; }
void check_styles(Making& m) {
    m.control = bs::tab_stop | ((m.flags & face_flag::tri_state) ? bs::auto_three_state : bs::auto_check);
}
void radio_styles(Making& m) { m.control = bs::tab_stop | bs::radio; }

void check_set_up(Making& m) {
    int64_t state = check_state_of(m.face, m.type == FaceType::check && (m.flags & face_flag::tri_state));
    win::send(m.window, win::controls::msg::set_check, uint64_t(state));
}

// A control starts with no images: none to give, nothing to do.
void button_fill(Making& m) {
    const Cell* image = facet_of(m.face, facet::image);
    if (image && (cell::type(image) == type_image || cell::type(image) == type_block))
        set_button_images(m.window, m.face);
}

void check_data(win::WindowId window, const Cell* face, FaceType type) {
    WindowExtra* e = extra_of(window);
    bool tri = type == FaceType::check && e && (e->face_flags & face_flag::tri_state);
    int64_t state = check_state_of(face, tri);
    win::send(window, win::controls::msg::set_check, uint64_t(state));
    if (type == FaceType::radio && state != win::controls::checked) {
        win::WindowId parent = win::parent_of(window);
        if (parent != win::no_window) win::send(parent, win::msg::command, notify::focus, int64_t(window));
    }
}

bool button_notified(const Notice& n) {
    if (n.code != notify::clicked) return false;
    remember_control(n.control, n.face);
    make_event(n.event, 0, click);
    return true;
}

bool check_notified(const Notice& n) {
    if (n.code != notify::clicked) return false;
    WindowExtra* x = extra_of(n.control);
    bool tri_state = x && (x->face_flags & face_flag::tri_state);
    sync_check(n.control, n.type == FaceType::check && tri_state);
    remember_control(n.control, n.face);
    make_event(n.event, 0, change);
    return true;
}

// A radio that lost its check hears of it as a focus notification (see
// check_data) and makes a `change`; a press on a checked one makes
// nothing.
bool radio_notified(const Notice& n) {
    switch (n.code) {
        case notify::clicked:
            if (is_checked(n.control)) return true;
            sync_check(n.control, false);
            remember_control(n.control, n.face);
            make_event(n.event, 0, click);
            return true;
        case notify::focus:
            if (is_checked(n.control)) return false;
            make_event(n.event, 0, change);
            return true;
        case notify::list_lost_focus: return true;
        default: return false;
    }
}

}  // namespace vum::view::gui
