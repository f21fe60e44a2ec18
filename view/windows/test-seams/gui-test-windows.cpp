// The gui-test words that reach the backend's window classes: a window of
// one of them made for a face, the user acting on a top-level through the
// window manager, a control's notification, and a face's timer.
#include <string>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/face-flags.h"
#include "view/windows/routine-entry.h"
#include "view/windows/test-seams/gui-test-shared.h"
#include "view/windows/view-module.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/widgets/window-proc.h"
#include "view/windows/window-extra.h"

namespace vum::view {

namespace {

using routines::MachineValue;

win::WindowId window_of(const Cell* h) {
    if (cell::type(h) != type_handle || cell::handle_kind(h) != handle::kind_window || !win::running() ||
        !win::is_window(cell::handle_data(h)))
        reject_arg(h);
    return cell::handle_data(h);
}

bool read_xy(const Cell* v, double* x, double* y) {
    if (cell::type(v) == type_pair) return *x = pair_type::x_of(v), *y = pair_type::y_of(v), true;
    if (cell::type(v) == type_point2d)
        return *x = point_type::component(v, 0), *y = point_type::component(v, 1), true;
    return false;
}

int32_t pixels(double logical, double scale) {
    double p = logical * scale;
    return p > 1e6 ? 1000000 : p < -1e6 ? -1000000 : int32_t(p);
}

// class [string!] face [object!] parent [handle! none!]: the window, shown,
// with the face attached, its handle first in the face's state block;
// none when the window system refuses the class.
MachineValue face_window(const MachineValue* args, int32_t) {
    ensure_window_system();
    gui::register_classes();
    std::string class_name = string::to_utf8(args[0].cell);
    gc::Local face(*args[1].cell);
    if (!gui::is_face(&face)) reject_arg(&face);
    win::WindowId parent = cell::type(args[2].cell) == type_handle ? window_of(args[2].cell) : win::no_window;

    double x = 0, y = 0, w = 0, h = 0;
    Cell* offset = gui::facet_of(&face, gui::facet::offset);
    if (read_xy(offset, &x, &y) && cell::type(offset) == type_pair) point_type::make_2d_at(offset, x, y);
    const Cell* size = gui::facet_of(&face, gui::facet::size);
    bool size_is_pair = cell::type(size) == type_pair;
    read_xy(size, &w, &h);
    gc::Local text(*gui::facet_of(&face, gui::facet::text));
    std::string title = cell::type(&text) == type_string ? string::to_utf8(&text) : "";

    // Scroll bars of its own for a face whose flags hold `scrollable`.
    gc::Local flags_facet(*gui::facet_of(&face, gui::facet::flags));
    uint32_t flags = gui::get_flags(&flags_facet);
    uint32_t bars = (flags & gui::face_flag::scrollable) ? win::style::horizontal_scroll | win::style::vertical_scroll
                                                         : 0;
    int32_t dpi = parent ? gui::window_dpi(parent) : gui::dpi_for_rect(x, y, w, h);
    double s = dpi / 96.0;
    // A top-level is placed on the desktop as a window face is.
    win::Point at = parent ? win::Point{pixels(x, s), pixels(y, s)} : gui::desktop_pixels(x, y);
    win::WindowId window = win::create_window(win::CreateParams{
        .class_name = class_name,
        .text = title,
        .style = (parent ? win::style::child : win::style::resizable) | bars,
        .rect = {at.x, at.y, pixels(w, s), pixels(h, s)},
        .parent = parent,
        .visible = true,
        .create_data = reinterpret_cast<int64_t>(static_cast<Cell*>(&face)),
    });
    if (window == win::no_window) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    if (gui::WindowExtra* e = gui::extra_of(window)) {
        e->size_is_pair = size_is_pair;
        e->face_flags = flags;
    }
    // The bars scroll over 0 to 100 by pages of 10.
    if (bars)
        for (bool vertical : {false, true}) win::set_scroll_state(window, vertical, {0, 100, 10, 0});
    if (!parent) {
        // The face's size is the client area's: the window is grown by its
        // non-client parts.
        win::Rect r = win::rect_of(window), client = win::client_rect(window);
        if (client.width != r.width || client.height != r.height)
            win::move_window(window, {r.x, r.y, 2 * r.width - client.width, 2 * r.height - client.height});
    }
    // A window face's menu bar, as the view's making of it builds one.
    if (!parent) gui::update_menu_bar(window, &face);
    // The state the view gives a face it shows: handle, changed bits,
    // deferred changes, drag offset.
    gc::Local state(Cell{});
    block_actions::make_at(&state, 4);
    handle::append_to_block(&state, handle::kind_window, window);
    gc::Local item(Cell{});
    block_actions::append_copy(&state, cell::make_integer(&item, 0));
    block_actions::append_copy(&state, cell::make_none(&item));
    block_actions::append_copy(&state, cell::make_logic(&item, false));
    gui::set_facet_quiet(&face, gui::facet::state, &state);
    // A camera opens its devices as its creation does.
    if (class_name == gui::class_names::camera) gui::open_camera(window, &face);
    if (!parent) {
        gui::set_dpi(dpi);
        win::input::set_active(window);
        win::input::set_focus(window);
    }
    run_pending();
    handle::set_result(handle::kind_window, window);
    return {.integer = 0};
}

win::HeadlessDriver& headless_driver() {
    ensure_window_system();
    auto* driver = dynamic_cast<win::HeadlessDriver*>(&win::driver());
    if (!driver) {
        gc::Local name(string::from_utf8(win::driver().name()));
        reject_arg(&name);
    }
    return *driver;
}

// window [handle!] action [word!] value [pair! none!]: what a window
// manager reports of the user's doing to a top-level: `move` to a screen
// point, `size` to a width and height (pixels, the frame included),
// `close`, `destroy` (another program destroyed it), `minimize`,
// `maximize`, `restore`.
MachineValue manage(const MachineValue* args, int32_t) {
    win::HeadlessDriver& driver = headless_driver();
    win::WindowId window = window_of(args[0].cell);
    win::SurfaceId surface = win::surface_of(window);
    if (!surface) reject_arg(args[0].cell);
    std::string action = symbols::text(cell::word_symbol(args[1].cell));
    const Cell* value = args[2].cell;
    using K = win::RawEvent::Kind;
    auto at = [&]() {
        if (cell::type(value) != type_pair) reject_arg(value);
        return win::Point{pair_type::x_of(value), pair_type::y_of(value)};
    };
    if (action == "move") driver.inject(win::RawEvent{.kind = K::moved, .surface = surface, .position = at()});
    else if (action == "size") driver.inject(win::RawEvent{.kind = K::resized, .surface = surface, .position = at()});
    else if (action == "close") driver.inject(win::RawEvent{.kind = K::close, .surface = surface});
    else if (action == "destroy") driver.inject(win::RawEvent{.kind = K::gone, .surface = surface});
    else if (action == "minimize") driver.set_surface_state(surface, win::SurfaceState::minimised);
    else if (action == "maximize") driver.set_surface_state(surface, win::SurfaceState::maximised);
    else if (action == "restore") driver.set_surface_state(surface, win::SurfaceState::restored);
    else reject_arg(args[1].cell);
    run_pending();
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// control [handle!] code [integer!]: the control tells its parent.
MachineValue notify(const MachineValue* args, int32_t) {
    win::WindowId control = window_of(args[0].cell);
    win::WindowId parent = win::parent_of(control);
    if (parent == win::no_window) reject_arg(args[0].cell);
    win::send(parent, win::msg::command, uint64_t(uint32_t(cell::get_integer(args[1].cell))), int64_t(control));
    run_pending();
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// window [handle!] interval [integer! none!]: the face's timer set to tick
// every interval milliseconds, or stopped.
MachineValue rate(const MachineValue* args, int32_t) {
    win::WindowId window = window_of(args[0].cell);
    const Cell* interval = args[1].cell;
    if (cell::type(interval) == type_integer) {
        if (cell::get_integer(interval) < 1) errors::raise_out_of_range(interval);
        gui::start_face_timer(window, uint64_t(cell::get_integer(interval)));
    } else {
        gui::stop_face_timer(window);
    }
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// A menu as a block in its grammar: labels, `---`, submenus as blocks,
// action words; `out` is guarded by the caller.
void describe_menu(win::MenuId menu, Cell* out) {
    int32_t n = win::menus::count(menu);
    block_actions::make_at(out, n < 0 ? 0 : n);
    for (int32_t i = 0; i < n; i++) {
        win::menus::Item item;
        if (!win::menus::item(menu, i, &item)) continue;
        gc::Local value(Cell{});
        if (item.separator) {
            word::make_at(symbols::make("---"), &value);
            block_actions::append_copy(out, &value);
            continue;
        }
        value = string::from_utf8(item.text.c_str());
        block_actions::append_copy(out, &value);
        if (item.submenu != win::no_menu) {
            describe_menu(item.submenu, &value);
            block_actions::append_copy(out, &value);
        } else if (item.data >= 0) {
            word::make_at(int32_t(item.data), &value);
            block_actions::append_copy(out, &value);
        }
    }
}

// window [handle!]: the top-level's bar made again from its face's `menu`,
// as a change of the facet does; the bar as a block, or none.
MachineValue menu_bar(const MachineValue* args, int32_t) {
    win::WindowId window = window_of(args[0].cell);
    gc::Local face(Cell{});
    if (win::parent_of(window) != win::no_window || !gui::face_of(window, &face)) reject_arg(args[0].cell);
    gui::update_menu_bar(window, &face);
    run_pending();
    win::MenuId bar = win::menus::bar_of(window);
    if (bar == win::no_menu) cell::make_none(stack::result());
    else describe_menu(bar, stack::result());
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view

VUM_VIEW_ROUTINE(vum_view_gui_test_face_window, vum::view::face_window)
VUM_VIEW_ROUTINE(vum_view_gui_test_manage, vum::view::manage)
VUM_VIEW_ROUTINE(vum_view_gui_test_notify, vum::view::notify)
VUM_VIEW_ROUTINE(vum_view_gui_test_rate, vum::view::rate)
VUM_VIEW_ROUTINE(vum_view_gui_test_menu_bar, vum::view::menu_bar)
