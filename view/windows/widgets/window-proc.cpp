/*
 * Turns window-system messages into face updates and language-side events for the backend's own
 * window classes. window_procedure runs the shared lifecycle first, then finds the window's face;
 * a window without one gets default handling. Moves and resizes are written into the face's
 * `offset` and `size` quietly, in logical units, before a move or resize event is made; while the
 * user drags the frame, `moving` and `resizing` events are made instead and one final event
 * follows at size_move_end. A moved top-level calls follow_dpi, which may join another monitor's
 * screen, switch the current DPI, resize the window and re-lay its children through rescale_pane.
 * The `rescaling` count stops the moves made while doing so from coming back as events. Commands
 * reach menus, tab handlers or the face kind's own handler, and otherwise become default focus,
 * change or select events.
 */
#include "view/windows/widgets/window-proc.h"

#include <cairo.h>
#include <strings.h>

#include <algorithm>
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/word.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/face-cleanup.h"
#include "view/windows/face-flags.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/text-sync.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

// A count rather than a flag: each raise is paired with a drop, so an inner rescale that ends
// cannot clear an outer one still running.
struct ProcedureState {
    // While a window is laid out again for a new DPI, the moves and
    // resizes it makes come back as messages: the face's logical geometry
    // is what is being applied, so they neither rewrite it nor make events.
    int32_t rescaling = 0;
};

namespace {

ProcedureState& procedure_state() { return part_of(backend_state().procedure); }

// False when the facet is missing as well as when its type differs.
bool facet_is(const Cell* face, int32_t position, uint8_t type) {
    const Cell* v = facet_of(face, position);
    return v && cell::type(v) == type;
}

// A pair! or point2D! facet's two numbers.
bool read_xy(const Cell* face, int32_t position, double* x, double* y) {
    const Cell* v = facet_of(face, position);
    if (!v) return false;
    if (cell::type(v) == type_pair) {
        *x = pair_type::x_of(v), *y = pair_type::y_of(v);
        return true;
    }
    if (cell::type(v) == type_point2d) {
        *x = point_type::component(v, 0), *y = point_type::component(v, 1);
        return true;
    }
    return false;
}

// The negated test also catches NaN, which maps to the lower bound; other values truncate toward
// zero, so 2.5e9 gives 1000000000 and -3.7 gives -3.
int32_t clamp_int(double d) {
    if (!(d > -1e9)) return -1000000000;
    if (d > 1e9) return 1000000000;
    return int32_t(d);
}

// Logical units to pixels at the current scale: 100 at a scale of 1.5 gives 150.
int32_t scaled(double logical) { return clamp_int(logical * scale()); }

// The event of a message whose point is `point`.
int32_t event_at(win::WindowId window, const win::Message& m, win::Point point, uint32_t type, uint32_t flags = 0) {
    // The message is copied so the caller's window and point stay as they were.
    win::Message e = m;
    e.window = window;
    e.point = point;
    return make_event(e, flags, type);
}

// system/view/platform/refresh-screens, when it is a function.
void refresh_screens() {
    // The words are made before any value is read: making one may allocate.
    const char* names[4] = {"system", "view", "platform", "refresh-screens"};
    Cell path[4];
    for (int i = 0; i < 4; i++) path[i] = word::load(names[i]);
    // Each step must find an object, or the walk stops and nothing is called.
    const Cell* v = context::get_word_value(&path[0]);
    for (int i = 1; i < 4; i++) {
        if (cell::type(v) != type_object) return;
        v = object_type::select_word(v, &path[i]);
    }
    if (!v || !is_any_function_type(cell::type(v))) return;
    // The function is held in a local across the call, and the answer is dropped.
    gc::Local function(*v);
    gc::Local answer(Cell{});
    call::Call call(&function);
    call::run_stopping_exits(call, &answer);
}

// The value of system/view/screens, or null.
const Cell* screen_faces() {
    // The words are made before any value is read: making one may allocate.
    const char* names[3] = {"system", "view", "screens"};
    Cell path[3];
    for (int i = 0; i < 3; i++) path[i] = word::load(names[i]);
    const Cell* v = context::get_word_value(&path[0]);
    // The walk stops on a null value, which then fails the block test below.
    for (int i = 1; i < 3 && v; i++) {
        if (cell::type(v) != type_object) return nullptr;
        v = object_type::select_word(v, &path[i]);
    }
    // Only a block counts as the screens list.
    return v && cell::type(v) == type_block ? v : nullptr;
}

// Identity, not equal content: two faces match only when they share one context node, and anything
// not an object never matches.
bool same_object(const Cell* a, const Cell* b) {
    return cell::type(a) == type_object && cell::type(b) == type_object && cell::context_node(a) == cell::context_node(b);
}

// A window face of a screen that now lies on another monitor moves to the
// pane of that monitor's screen face, which becomes its parent. It leaves
// the old screen's pane quietly: a window taken out of a screen's pane
// through its change handler is closed.
void join_monitor_screen(win::WindowId window, const Cell* face) {
    // A monitor id of 0, or a parent that is not a screen face, leaves the face where it is.
    uint32_t id = window_monitor_id(window);
    const Cell* old_screen = facet_of(face, facet::parent);
    if (id == 0 || !old_screen || !face_type_is(old_screen, "screen")) return;
    // Kept before the screens are looked up, which may allocate.
    gc::Local from(*old_screen), to(Cell{});
    const Cell* screens = screen_faces();
    if (!screens) return;
    gc::Local list(*screens);
    int32_t n = block_actions::length_from_head(&list);
    // The loop ends at the first screen found, since `to` then holds an object.
    for (int32_t i = 0; i < n && cell::type(&to) != type_object; i++) {
        const Cell* screen = block_actions::cell_at(cell::series_node(&list), cell::series_index(&list) + i);
        if (cell::type(screen) != type_object || !face_type_is(screen, "screen")) continue;
        const Cell* state = facet_of(screen, facet::state);
        // A screen is matched by its `state` block, whose first cell must be a monitor handle
        // carrying this window's monitor id.
        if (!state || cell::type(state) != type_block || block_actions::length_from_head(state) < 1) continue;
        const Cell* handle = block_actions::cell_at(cell::series_node(state), cell::series_index(state));
        if (cell::type(handle) == type_handle && cell::handle_kind(handle) == handle::kind_monitor &&
            cell::handle_data(handle) == id)
            to = *screen;
    }
    // No screen found, or the window already sits on it: nothing moves.
    if (cell::type(&to) != type_object || same_object(&to, &from)) return;
    const Cell* to_pane = facet_of(&to, facet::pane);
    if (!to_pane || cell::type(to_pane) != type_block) return;
    gc::Local target(*to_pane), window_face(*face);
    // The old pane is scanned over its whole buffer, from its head, and only the first entry for
    // this face is removed, straight from the series so no change handler runs.
    if (const Cell* from_pane = facet_of(&from, facet::pane); from_pane && cell::type(from_pane) == type_block) {
        uint32_t node = cell::series_node(from_pane);
        for (int32_t i = 0; i < block_actions::buffer_length(node); i++)
            if (same_object(block_actions::cell_at(node, i), &window_face)) {
                block_actions::close_gap(node, i, 1);
                break;
            }
    }
    // Appended to the new pane first, then the parent is set quietly, so no event fires for either
    // step.
    block_actions::append_copy(&target, &window_face);
    set_facet_quiet(&window_face, facet::parent, &to);
}

// The window's face is laid out anew when its top-level now lies on a
// monitor of another DPI: that DPI becomes current, the window joins that
// monitor's screen, keeps its logical client size (so its rectangle is
// rescaled about its origin) and its children are placed again.
void follow_dpi(win::WindowId window, const Cell* face) {
    WindowExtra* e = extra_of(window);
    // Only top-level windows follow a monitor; children are placed through rescale_pane.
    if (!e || win::parent_of(window) != win::no_window) return;
    // A window's parent is the screen it lies on, whatever its scale.
    if (face_type_of(face) == FaceType::window) join_monitor_screen(window, face);
    int32_t now = window_dpi(window);
    // Same DPI: the screen may have changed above, but no layout is needed.
    if (e->dpi == now) return;
    e->dpi = now;
    set_dpi(now);
    double w, h;
    if (read_xy(face, facet::size, &w, &h)) {
        win::Rect r = win::rect_of(window);
        win::Rect client = win::client_rect(window);
        // The new outer size is the logical client size at the DPI just set, plus the frame: w 400
        // at scale 1.5 with an outer width of 416 around a client width of 400 gives 600 + 16 =
        // 616.
        win::Rect next{r.x, r.y, scaled(w) + (r.width - client.width), scaled(h) + (r.height - client.height)};
        // With rescaling raised, on_geometry passes the resulting moved and resized messages to
        // the default procedure untouched.
        procedure_state().rescaling++;
        win::move_window(window, next);
        procedure_state().rescaling--;
    }
    // Checked again, as the window may be gone once the move has been handled.
    if (!win::is_window(window)) return;
    rescale_pane(window);
    win::invalidate(window);
}

// The face's `color` over the class's background, before anything is
// drawn on it.
void fill_face_color(win::WindowId window, const Cell* face) {
    // A negative colour means the face has none, and then nothing is filled.
    int64_t c = face_color(face, facet::color);
    cairo_t* cr = win::paint_context();
    if (c < 0 || !cr) return;
    win::Rect area = win::client_rect(window);
    cairo_save(cr);
    // The colour is read with red in its low byte, green in the next and blue in the third.
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, 0, area.width, area.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

int64_t on_geometry(win::WindowId window, const win::Message& m, const Cell* face) {
    // A minimised window's positions are passed on without reaching the face, as are those caused
    // by a rescale.
    if (procedure_state().rescaling || win::window_state(window) == win::SurfaceState::minimised)
        return win::default_procedure(window, m);
    bool moved = m.kind == win::msg::moved;
    win::Point pixels = update_face_geometry(window, face, m.kind, m.point);
    WindowExtra* e = extra_of(window);
    // While the frame is held, the kind of change is recorded for on_size_move_end, which makes
    // the final move or resize.
    if (win::is_size_moving(window) && e) {
        // The user holds the frame: one move or resize comes at the end.
        e->last_size_move = moved ? SizeMove::moving : SizeMove::resizing;
        event_at(window, m, pixels, moved ? moving : resizing);
    } else {
        event_at(window, m, pixels, moved ? move : resize);
    }
    // Only a move checks whether the top-level has reached another monitor; the face is held in
    // its own local across follow_dpi.
    if (moved && win::is_window(window)) {
        gc::Local kept(*face);
        follow_dpi(window, &kept);
    }
    return 0;
}

int64_t on_size_move_end(win::WindowId window, const win::Message& m) {
    WindowExtra* e = extra_of(window);
    if (!e) return 0;
    // The recorded kind is cleared before any event, so a second end without a drag makes nothing.
    SizeMove last = e->last_size_move;
    e->last_size_move = SizeMove::none;
    win::Rect r = win::rect_of(window);
    win::Rect client = win::client_rect(window);
    // A move reports the outer position and a resize the client size, both read from the window
    // now.
    if (last == SizeMove::moving) event_at(window, m, {r.x, r.y}, move);
    else if (last == SizeMove::resizing) event_at(window, m, {client.width, client.height}, resize);
    return 0;
}

int64_t on_state(win::WindowId window, const win::Message& m, const Cell* face) {
    auto state = win::SurfaceState(m.a);
    // Minimising makes its event but leaves the face's offset and size as they were.
    if (state == win::SurfaceState::minimised) {
        event_at(window, m, m.point, minimize);
        return win::default_procedure(window, m);
    }
    win::Rect r = win::rect_of(window);
    win::Rect client = win::client_rect(window);
    // Size is written before offset, both from the window's current rectangles, then the event
    // follows.
    update_face_geometry(window, face, win::msg::resized, {client.width, client.height});
    update_face_geometry(window, face, win::msg::moved, {r.x, r.y});
    event_at(window, m, m.point, state == win::SurfaceState::maximised ? maximize : restore);
    // The event's handler may have destroyed the window.
    return win::is_window(window) ? win::default_procedure(window, m) : 0;
}

int64_t on_close(win::WindowId window, const win::Message& m, bool is_window_face) {
    WindowExtra* e = extra_of(window);
    // Faces other than window faces, and windows marked to close silently, close as plain windows
    // with no `close` event.
    if ((e && e->closes_silently) || !is_window_face) return win::default_procedure(window, m);
    win::input::set_focus(window);
    // `done` leaves the window to the language side; `stop` ends the
    // innermost loop as well.
    if (make_event(m, 0, close) == 0) end_innermost_loop();
    return 0;
}

}  // namespace

win::Point update_face_geometry(win::WindowId window, const Cell* face, uint32_t kind, win::Point pixels) {
    // Pixels become logical units by the window's DPI over 96: at 144 DPI, 300 pixels read as 200.
    double s = window_dpi(window) / 96.0;
    gc::Local value(Cell{});
    if (kind == win::msg::moved) {
        double x = pixels.x / s, y = pixels.y / s;
        if (win::parent_of(window) == win::no_window) {
            WindowExtra* e = extra_of(window);
            // A top-level still where it was last placed keeps its exact logical placement, so it
            // does not drift through rounding; otherwise the desktop's own mapping converts it.
            if (e && e->placed && e->placed_at == pixels) x = e->placed_x, y = e->placed_y;
            else desktop_logical(pixels, &x, &y);
        }
        point_type::make_2d_at(&value, x, y);
        set_facet_quiet(face, facet::offset, &value);
    } else {
        WindowExtra* e = extra_of(window);
        // A face whose size was given as a pair keeps a pair, truncated and clamped to integers;
        // otherwise a point2D keeps the fraction.
        if (e && e->size_is_pair) pair_type::make_at(&value, clamp_int(pixels.x / s), clamp_int(pixels.y / s));
        else point_type::make_2d_at(&value, pixels.x / s, pixels.y / s);
        set_facet_quiet(face, facet::size, &value);
    }
    return pixels;
}

int64_t window_procedure(win::WindowId window, const win::Message& m) {
    int64_t result = 0;
    // Run before lifecycle, and only for a window that still has its extra record.
    if (m.kind == win::msg::destroying && extra_of(window)) {
        window_destroyed(window);
        window_gone(window);
    }
    if (lifecycle(window, m, &result)) return result;
    gc::Local face(Cell{});
    // A window whose face is gone (or never came) is a plain window.
    if (!face_of(window, &face)) return win::default_procedure(window, m);
    // Messages only a window face handles fall through to default handling for any other face.
    bool is_window_face = face_type_of(&face) == FaceType::window;
    switch (m.kind) {
        case win::msg::moved:
        case win::msg::resized:
            if (!is_window_face) break;
            return on_geometry(window, m, &face);
        case win::msg::size_move_end:
            if (!is_window_face) break;
            return on_size_move_end(window, m);
        case win::msg::state_changed:
            if (!is_window_face) break;
            return on_state(window, m, &face);
        case win::msg::activate:
            if (!is_window_face) break;
            // A nonzero `a` means activation: the DPI of this window's monitor becomes current
            // before the `focus` event.
            if (m.a) {
                set_dpi_of(window);
                make_event(m, 0, focus);
                if (win::is_window(window)) focus_selected_face(window);
                return 0;
            }
            make_event(m, 0, unfocus);
            break;
        case win::msg::paint:
            fill_face_color(window, &face);
            // Without a `draw` block the default procedure paints after the colour fill.
            if (!facet_is(&face, facet::draw, type_block)) break;
            paint_draw_block(window, &face);
            return 0;
        case win::msg::close: return on_close(window, m, is_window_face);
        case win::msg::display_changed:
            refresh_screens();
            // refresh_screens runs language code, so the window is checked again and its face read
            // anew before the DPI is followed.
            if (!win::is_window(window)) return 0;
            if (face_of(window, &face)) follow_dpi(window, &face);
            if (win::is_window(window)) win::invalidate(window);
            break;
        case win::msg::scroll:
            // Scroll messages from a slider or scroller go to their own face; the others make a
            // `scroll` event on this window.
            if (m.a & win::scroll::from_control) {
                control_scroll_to_event(m);
                return 0;
            }
            make_event(m, 0, scroll);
            return 0;
        case win::msg::command:
            // Only menu and tab commands are finished here; the others made their event and go on
            // to default handling.
            if (command_message(window, m, &result)) return result;
            break;
        case win::msg::menu_select: menu_selected(m); return 0;
        case win::msg::button_down:
            if (m.a != win::button::left) break;
            win::input::set_capture(window);
            return 0;
        case win::msg::button_up:
            if (m.a != win::button::left) break;
            if (win::input::capture() == window) win::input::release_capture();
            return 0;
        // The message's `a` carries the event kind asked for: minimize, maximize or restore.
        case show_state_message: show_state(window, uint32_t(m.a)); return 0;
        default: break;
    }
    return win::is_window(window) ? win::default_procedure(window, m) : 0;
}

void show_state(win::WindowId window, uint32_t request) {
    if (!win::is_window(window)) return;
    // Every request acts on the top-level window, whichever child asked.
    win::WindowId top = win::top_level_of(window);
    switch (request) {
        case minimize: win::set_window_state(top, win::SurfaceState::minimised); break;
        case maximize: win::set_window_state(top, win::SurfaceState::maximised); break;
        case restore:
            if (win::window_state(top) != win::SurfaceState::restored)
                win::set_window_state(top, win::SurfaceState::restored);
            // Restore also activates the window, even when it was already restored.
            win::input::set_active(top);
            break;
        default: break;
    }
}

void rescale_pane(win::WindowId window) {
    if (!win::is_window(window)) return;
    std::vector<win::WindowId> children = win::children_of(window);
    win::MoveBatch batch;
    std::vector<win::WindowId> nested;
    {
        gc::Local face(Cell{});
        for (win::WindowId child : children) {
            double x, y, w, h;
            // Children without a face or without readable offset and size keep their place and are
            // not descended into.
            if (!face_of(child, &face) || !read_xy(&face, facet::offset, &x, &y) ||
                !read_xy(&face, facet::size, &w, &h))
                continue;
            batch.add(child, win::Rect{scaled(x), scaled(y), scaled(w), scaled(h)});
            if (!win::children_of(child).empty()) nested.push_back(child);
        }
    }
    // All moves are applied together, with rescaling raised so none rewrites a face or makes an
    // event.
    procedure_state().rescaling++;
    batch.apply();
    procedure_state().rescaling--;
    // Each control draws its text in its face's font at the DPI now current.
    {
        gc::Local face(Cell{});
        for (win::WindowId child : children)
            if (win::is_window(child) && face_of(child, &face)) apply_look(child, &face);
    }
    // Grandchildren are placed only after their parent has its new size.
    for (win::WindowId child : nested) rescale_pane(child);
}

void follow_monitor(win::WindowId window) {
    gc::Local face(Cell{});
    if (win::is_window(window) && face_of(window, &face)) follow_dpi(window, &face);
}

// ---- Control notifications ----

// A slider's new position, or a scroller's moved by the press, into the
// face's facets, then its `change` event.
void control_scroll_to_event(const win::Message& m) {
    // The control's id arrives in `b`; nothing is made unless its facets were synced.
    auto control = win::WindowId(m.b);
    if (!sync_control_scroll(m) || !win::is_window(control)) return;
    win::Message e = m;
    e.window = control;
    // The event's point is the pointer, taken in the control's coordinates.
    e.point = win::from_screen(control, win::driver().pointer_position());
    make_event(e, 0, change);
}

bool command_message(win::WindowId window, const win::Message& m, int64_t* result) {
    *result = 0;
    // A command without a control is a menu's.
    if (m.b == 0 && m.a < 1000) {
        menu_command(window, m);
        return true;
    }
    if (m.a == notify::tab_changing || m.a == notify::tab_changed) {
        *result = tab_notification(m);
        return true;
    }
    command_to_event(window, m);
    return false;
}

int64_t tab_notification(const win::Message& m) {
    auto control = win::WindowId(m.b);
    if (control == win::no_window || !win::is_window(control)) return 0;
    // The message being dispatched lends its point and time when there is one; otherwise the
    // pointer position and the clock supply them.
    win::Message e = current_message() ? *current_message() : win::Message{.kind = win::msg::command};
    if (!current_message()) {
        e.point = win::from_screen(control, win::driver().pointer_position());
        e.time = win::driver().now_ms();
    }
    e.window = control;
    // Returns 1 when tab_changing returns true, else 0.
    if (m.a == notify::tab_changing) return tab_changing(control, e) ? 1 : 0;
    tab_changed(control, e);
    return 0;
}

void remember_control(win::WindowId control, const Cell* face) {
    gc::Local root(Cell{});
    // The control's face becomes its top-level face's `selected`, quietly.
    if (face_of(win::top_level_of(control), &root)) set_facet_quiet(&root, facet::selected, face);
}

void command_to_event(win::WindowId, const win::Message& m) {
    auto control = win::WindowId(m.b);
    if (control == win::no_window || !win::is_window(control)) return;  // menus bring their own
    gc::Local face(Cell{});
    if (!face_of(control, &face)) return;
    FaceType type = face_type_of(&face);
    win::Message e = current_message() ? *current_message() : win::Message{.kind = win::msg::command};
    if (!current_message()) {
        e.point = win::from_screen(control, win::driver().pointer_position());
        e.time = win::driver().now_ms();
    }
    e.window = control;
    // A face kind that handles the notice itself stops the defaults below.
    if (auto notified = widget_kind(type).notified)
        if (notified(Notice{.control = control, .face = &face, .type = type, .code = m.a, .event = e})) return;

    // What a notification makes when the face's kind leaves it alone.
    switch (m.a) {
        case notify::focus:
        case notify::text_focus:
        case notify::combo_lost_focus:
            remember_control(control, &face);
            make_event(e, 0, focus);
            break;
        case notify::text_changed:
        case notify::list_lost_focus: make_event(e, sync_text_change, change); break;
        case notify::text_lost_focus: make_event(e, 0, unfocus); break;
        case notify::selection: {
            // The list index counts from 0 and `selected` from 1: index 2 matches a `selected` of
            // 3.
            int32_t index = list_selected_index(control);
            auto is_selected = [&]() {
                const Cell* s = facet_of(&face, facet::selected);
                return s && cell::type(s) == type_integer && cell::get_integer(s) == index + 1;
            };
            if (is_selected()) break;
            // The select event's handler may itself change `selected`; then the list is left as
            // the handler set it.
            int32_t r = make_event(e, uint32_t(index), select);
            if (!facet_is(&face, facet::state, type_block) || is_selected()) break;
            set_selected_index(e, index + 1);
            // A change event follows only when the select event returned 1.
            if (r == 1) make_event(e, 0, change);
            break;
        }
        case notify::calendar_changed:
            calendar_picked(control);
            make_event(e, 0, change);
            break;
        default: break;
    }
}

// ---- Face timers ----

void start_face_timer(win::WindowId window, uint64_t interval_ms) {
    // Without an extra record no timer starts; the running flag lets stop_face_timer kill it just
    // once.
    WindowExtra* e = extra_of(window);
    if (!e) return;
    win::set_timer(window, face_timer_id, interval_ms);
    e->timer_running = true;
}

void stop_face_timer(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    // A window whose timer is not running is left alone, as at every `destroyed`.
    if (!e || !e->timer_running) return;
    win::kill_timer(window, face_timer_id);
    e->timer_running = false;
}

void timer_callback(win::WindowId window, const win::Message& message) {
    // Each tick makes a `time` event on the window the timer belongs to.
    win::Message m = message;
    m.window = window;
    make_event(m, 0, time);
}

}  // namespace vum::view::gui
