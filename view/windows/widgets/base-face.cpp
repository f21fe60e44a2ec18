#include "view/windows/widgets/base-face.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/image-record.h"
#include "datatypes/image.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"
#include "view/windows/backend-state.h"
#include "view/windows/colour.h"
#include "view/windows/dpi.h"
#include "view/windows/drawing/draw-session.h"
#include "view/windows/drawing/render-target.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/text/font-map.h"
#include "view/windows/text/text-measure.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/widgets/face-cleanup.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/widgets/window-proc.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

struct BaseFaceState {
    // Set while a base window paints: a paint asked for meanwhile (an
    // actor that shows its own face, or any other) is answered without
    // drawing.
    bool painting = false;
    // The base window that painted last.
    win::WindowId last_painted = win::no_window;
    // An input method composes for a base face.
    bool composing = false;
};

namespace {

BaseFaceState& base_face_state() { return part_of(backend_state().base_face); }

// A tuple colour whose transparency byte is 0 (or that has none).
bool opaque_colour(const Cell* face) {
    const Cell* c = facet_of(face, facet::color);
    if (!c || cell::type(c) != type_tuple) return false;
    if (tuple_type::length(c) < 4) return true;
    uint8_t bytes[16] = {};
    tuple_type::get_bytes(c, bytes);
    return bytes[3] == 0;
}

// A child base window paints over its parent unless its colour is opaque.
void follow_opacity(win::WindowId window, const Cell* face) {
    if (win::parent_of(window) == win::no_window) return;
    uint32_t style = win::style_of(window);
    uint32_t wanted = opaque_colour(face) ? style & ~uint32_t(win::style::transparent)
                                          : style | win::style::transparent;
    if (wanted != style) win::set_style(window, wanted);
}

// Where a window's client area starts inside its own rectangle.
win::Point client_offset(win::WindowId window) {
    win::Rect r = win::rect_of(window);
    win::WindowId parent = win::parent_of(window);
    win::Point outer = parent != win::no_window ? win::to_screen(parent, {r.x, r.y}) : win::Point{r.x, r.y};
    win::Point inner = win::to_screen(window, {0, 0});
    return {inner.x - outer.x, inner.y - outer.y};
}

uint64_t now_ms() { return win::running() ? win::driver().now_ms() : 0; }

// The face's look, then its `draw` block or what its `drawing` event draws.
void paint_face(win::WindowId window, const Cell* face) {
    gc::Local draw_block(*facet_of(face, facet::draw));
    if (cell::type(&draw_block) == type_block) {
        draw::do_draw(window, nullptr, &draw_block, {.cache = true, .paint = true, .catch_errors = true}, face);
        return;
    }
    auto session = std::make_unique<draw::Session>();
    if (!session->begin_window(window)) return;
    draw::paint_look(*session, face);
    WindowExtra* e = extra_of(window);
    if (!e) return;
    e->draw_session = session.get();
    win::Message m{.window = window, .kind = win::msg::paint, .time = now_ms()};
    make_event(m, 0, drawing);
    // The actor may have destroyed the window: its record is found again.
    if (WindowExtra* after = extra_of(window)) after->draw_session = nullptr;
}

int64_t on_paint(win::WindowId window, const win::Message& m) {
    if (base_face_state().painting) return 0;
    gc::Local face(Cell{});
    if (!face_of(window, &face) || !is_face(&face)) return win::default_procedure(window, m);
    base_face_state().last_painted = window;
    base_face_state().painting = true;
    struct Done {
        ~Done() { base_face_state().painting = false; }
    } done;
    // A part left to paint from before (a capture renders the window
    // while the screen still owes it a paint) stays; what the actor asked
    // to repaint of its own window is painted now.
    // A transparent window asks its parent to paint what lies under it as
    // well: that part of the parent, painted in this pass already, is let
    // go too.
    bool owed = win::has_own_invalid(window);
    win::WindowId parent = win::parent_of(window);
    bool parent_owed = parent != win::no_window && win::has_own_invalid(parent);
    paint_face(window, &face);
    if (owed || !win::is_window(window)) return 0;
    win::validate(window);
    if (parent != win::no_window && !parent_owed && (win::style_of(window) & win::style::transparent)) {
        win::Rect r = win::rect_of(window);
        win::Point at = client_offset(parent);
        win::validate_part(parent, {r.x + at.x, r.y + at.y, r.width, r.height});
    }
    return 0;
}

// Where the composition's candidates show: at the caret when the face owns
// it, else at the window's bottom-left corner.
void place_composition(win::WindowId window) {
    win::Rect area{0, 0, 1, 1};
    if (win::caret_window() == window) {
        area = win::caret_rect();
    } else {
        win::Rect client = win::client_rect(window);
        area = {0, std::max(client.height - 1, 0), 1, 1};
    }
    win::input::set_text_input_rect(window, area);
}

int64_t on_composition(win::WindowId window, const win::Message& m) {
    WindowExtra* e = extra_of(window);
    if (!e || !e->takes_ime) return win::default_procedure(window, m);
    switch (m.kind) {
        case win::msg::composition_start:
            base_face_state().composing = true;
            place_composition(window);
            break;
        case win::msg::composition_update: {
            win::Message event = m;
            event.window = window;
            make_event(event, 0, ime);
            break;
        }
        default: {
            // Ended: an empty composition tells the face its text is gone;
            // what was committed follows as characters.
            bool was = base_face_state().composing;
            base_face_state().composing = false;
            if (was) {
                win::Message event = m;
                event.window = window;
                make_event(event, 0, ime);
            }
            break;
        }
    }
    return 0;
}

// A colour cursor of the face's `cursor` image, its hot spot at the corner.
uint32_t image_cursor(const Cell* image) {
    if (!win::running() || cell::type(image) != type_image || cell::series_node(image) == 0) return 0;
    imaging::Pixels pixels = image::pixels_of(image);
    int32_t w = image::width(image), h = image::height(image);
    if (pixels.bgra.size() != size_t(w) * size_t(h) * 4) return 0;
    std::vector<uint32_t> argb(size_t(w) * size_t(h));
    for (size_t i = 0; i < argb.size(); i++) {
        const uint8_t* p = &pixels.bgra[i * 4];
        argb[i] = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    if (!win::color_cursor_fits(w, h, argb.data(), {0, 0})) return 0;
    return win::driver().create_color_cursor(w, h, argb.data(), {0, 0});
}

}  // namespace

void* open_session(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    return e ? e->draw_session : nullptr;
}

int64_t base_procedure(win::WindowId window, const win::Message& m) {
    int64_t result = 0;
    if (m.kind == win::msg::destroying) {
        if (extra_of(window)) window_destroyed(window);
        if (base_face_state().last_painted == window) base_face_state().last_painted = win::no_window;
    }
    if (lifecycle(window, m, &result)) return result;
    WindowExtra* e = extra_of(window);
    switch (m.kind) {
        case win::msg::created: {
            base_face_state().last_painted = window;
            gc::Local face(Cell{});
            if (face_of(window, &face)) setup_base_face(window, &face);
            break;
        }
        case win::msg::paint: return on_paint(window, m);
        case win::msg::scroll:
            if (m.a & win::scroll::from_control) control_scroll_to_event(m);
            else make_event(m, 0, scroll);
            return 0;
        // A context menu opened over a child is owned by this window: its
        // selection and its choice come here, as do a child control's
        // notifications.
        case win::msg::command:
            if (command_message(window, m, &result)) return result;
            break;
        case win::msg::menu_select: menu_selected(m); return 0;
        case win::msg::button_down:
            if (m.a != win::button::left || !e) break;
            // Nested presses keep the capture the first one took.
            if (++e->capture_count == 1) {
                win::input::set_capture(window);
                return 0;
            }
            break;
        case win::msg::button_up:
            if (m.a != win::button::left || !e || e->capture_count <= 0) break;
            if (--e->capture_count == 0 && win::input::capture() == window) win::input::release_capture();
            return 0;
        case win::msg::capture_lost:
            // Taken away: the presses it counted are no longer ours to release.
            if (e) e->capture_count = 0;
            break;
        case win::msg::composition_start:
        case win::msg::composition_update:
        case win::msg::composition_end: return on_composition(window, m);
        default: break;
    }
    return win::is_window(window) ? win::default_procedure(window, m) : 0;
}

int64_t base_internal_procedure(win::WindowId window, const win::Message& m) {
    int64_t result = 0;
    if (lifecycle(window, m, &result)) return result;
    if (m.kind == win::msg::hit_test) return win::hit::transparent;
    return win::default_procedure(window, m);
}

void setup_base_face(win::WindowId window, const Cell* face) {
    WindowExtra* e = extra_of(window);
    if (!e || !is_face(face)) return;
    gc::Local f(*face);
    e->widget = 0;
    e->host = win::no_window;
    e->companion = win::no_window;
    e->capture_count = 0;
    e->render_target = nullptr;
    e->takes_ime = face_type_is(&f, "rich-text");
    follow_opacity(window, &f);
    if (const Cell* caret = face_option(&f, "caret"); caret && is_face(caret)) {
        gc::Local caret_face(*caret);
        make_caret(window, &caret_face);
    }
    apply_cursor_option(window, &f);
}

void apply_cursor_option(win::WindowId window, const Cell* face) {
    WindowExtra* e = extra_of(window);
    if (!e || !is_face(face)) return;
    gc::Local f(*face);
    // What an earlier option asked for goes first: the class's arrow
    // unless this one names another.
    if (e->cursor_image) win::driver().destroy_color_cursor(uint32_t(e->cursor_image));
    e->cursor_image = 0;
    e->cursor = 0;
    e->cursor_is_own = false;
    win::Cursor cursor;
    bool is_image = false;
    if (cursor_option(&f, &cursor, &is_image)) {
        e->cursor = uint32_t(cursor);
        e->cursor_is_own = true;
    } else if (is_image) {
        gc::Local image(*face_option(&f, "cursor"));
        uint32_t made = image_cursor(&image);
        if ((e = extra_of(window)) && made) e->cursor_image = made;
    }
}

void redraw_base_face(win::WindowId window, const Cell* face) {
    if (!win::running() || !win::is_window(window)) return;
    if (is_face(face)) follow_opacity(window, face);
    win::invalidate(window);
}

// ---- A face's image and text, for any class ----

// ---- Faces as images ----

namespace {

// The screen's monitor by the id its state block starts with.
bool screen_monitor(const Cell* face, win::Monitor* out) {
    const Cell* state = facet_of(face, facet::state);
    if (!state || cell::type(state) != type_block || block_actions::length_from_head(state) < 1) return false;
    const Cell* first = block_actions::cell_at(cell::series_node(state), cell::series_index(state));
    if (cell::type(first) != type_handle) return false;
    uint32_t id = cell::handle_data(first);
    for (const win::Monitor& m : win::driver().monitors())
        if (m.id == id) return *out = m, true;
    return false;
}

void screen_to_image(const Cell* face, Cell* out) {
    win::Monitor monitor;
    if (!screen_monitor(face, &monitor) || monitor.area.width <= 0 || monitor.area.height <= 0) return;
    gc::Local image(Cell{});
    image::make_blank(&image, monitor.area.width, monitor.area.height, face);
    {
        render::Target target = render::Target::of_image(cell::series_node(&image));
        if (!target) return;
        cairo_t* cr = target.context();
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        std::vector<win::WindowId> shown;
        for (win::WindowId top : win::top_levels()) {
            if (!win::is_visible(top) || win::window_state(top) == win::SurfaceState::minimised) continue;
            // The update runs paints and their actors, which may resize the
            // window (its back buffer is remade, blank, and left to a later
            // paint) or close it: the buffer is only asked for once they are
            // over, and a remade one gets its paint now. An actor that
            // resizes at every paint gets a few.
            for (int pass = 0; pass < 3 && win::is_window(top) && win::has_invalid(top); pass++)
                win::update_window(top);
            shown.push_back(top);
        }
        // A display that gives its pixels back shows everything on it, our
        // windows as just painted among them; the headless one has only
        // this program's windows, composed here from their back buffers.
        cairo_surface_t* screen =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, monitor.area.width, monitor.area.height);
        if (win::driver().read_screen(monitor.area, screen)) {
            cairo_set_source_surface(cr, screen, 0, 0);
            cairo_paint(cr);
            shown.clear();
        }
        cairo_surface_destroy(screen);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        for (win::WindowId top : shown) {
            if (!win::is_window(top) || !win::is_visible(top)) continue;
            cairo_surface_t* buffer = win::back_buffer(top);
            if (!buffer) continue;
            win::Rect r = win::rect_of(top);
            cairo_set_source_surface(cr, buffer, r.x - monitor.area.x, r.y - monitor.area.y);
            cairo_paint(cr);
        }
    }
    *out = image;
}

}  // namespace

void face_to_image(const Cell* face, Cell* out) {
    cell::make_none(out);
    if (!win::running() || !is_face(face)) return;
    gc::Local f(*face);
    if (face_type_is(&f, "screen")) return screen_to_image(&f, out);
    win::WindowId window = face_handle(&f);
    if (window == win::no_window) return;
    if (face_type_is(&f, "camera")) return camera_snapshot(window, &f, out);
    win::Rect r = win::rect_of(window);
    if (r.width <= 0 || r.height <= 0) return;
    gc::Local image(Cell{});
    image::make_blank(&image, r.width, r.height, &f);
    {
        render::Target target = render::Target::of_image(cell::series_node(&image));
        if (!target) return;
        cairo_t* cr = target.context();
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        // Rendering runs the windows' paints, and with them their actors.
        win::render_subtree(window, cairo_get_target(cr));
    }
    *out = image;
}

}  // namespace vum::view::gui

// ---- Routines ----

namespace vum::view::gui {

namespace {

using routines::MachineValue;

// face [object!] cmds [block!]: draws into the session the face's
// `drawing` event opened; outside that event there is none, and nothing
// is drawn. An error in the block is printed and the paint goes on.
MachineValue draw_face(const MachineValue* args, int32_t) {
    gc::Local face(*args[0].cell);
    gc::Local cmds(*args[1].cell);
    win::WindowId window = win::running() ? face_handle(&face) : win::no_window;
    if (window == win::no_window) return unset_result();
    auto* session = static_cast<draw::Session*>(open_session(window));
    if (!session || !session->open()) return unset_result();
    draw::interpret_on(*session, &cmds, true);
    return unset_result();
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_draw_face, vum::view::gui::draw_face)

extern "C" void vum_view_face_to_image(const vum::Cell* face, vum::Cell* result) {
    vum::view::gui::face_to_image(face, result);
}
