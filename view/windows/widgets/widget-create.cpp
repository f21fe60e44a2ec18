// A face's native window: class, styles and the window system's surface
// options picked from its type and flags, the window made at the face's
// scaled offset and size, then filled from the face by its type.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string>

#include "base/console-output.h"
#include "datatypes/block.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/face-flags.h"
#include "view/windows/text/font-map.h"
#include "view/windows/text/fonts.h"
#include "view/windows/text/text-measure.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/widgets/face-geometry.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/paras.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

namespace {

constexpr const char* type_names[int(FaceType::count)] = {
    "window",    "panel",     "base",      "rich-text", "button",   "toggle", "check",    "radio",
    "group-box", "text",      "field",     "area",      "text-list", "drop-down", "drop-list", "progress",
    "slider",    "scroller",  "tab-panel", "camera",    "calendar", "screen",
};

bool read_xy(const Cell* v, double* x, double* y) {
    if (!v) return false;
    if (cell::type(v) == type_pair) return *x = pair_type::x_of(v), *y = pair_type::y_of(v), true;
    if (cell::type(v) == type_point2d) return *x = point_type::component(v, 0), *y = point_type::component(v, 1), true;
    return false;
}

int32_t clamp_pixels(double p) { return p > 1e6 ? 1000000 : p < -1e6 ? -1000000 : int32_t(p); }

// The face's `color` as the controls take it (0xAARRGGBB; 0: the theme's).
uint32_t argb_of(const Cell* face, int32_t position) {
    int64_t c = face_color(face, position);
    if (c < 0) return 0;
    return 0xFF000000u | uint32_t((c & 0xFF) << 16) | uint32_t(c & 0xFF00) | uint32_t((c >> 16) & 0xFF);
}

// The font object's `color`, 0 when it has none.
uint32_t font_colour(const Cell* face) {
    const Cell* font = facet_of(face, facet::font);
    if (!font || cell::type(font) != type_object) return 0;
    const Cell* c = field_of(font, "color");
    if (!c || cell::type(c) != type_tuple) return 0;
    uint8_t bytes[16] = {};
    tuple_type::get_bytes(c, bytes);
    return 0xFF000000u | uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
}

bool is_control_class(const win::WindowClass* c) {
    if (!c) return false;
    const char* n = c->name.c_str();
    return strcasecmp(n, "VumButton") == 0 || strcasecmp(n, "VumFace") == 0 || strcasecmp(n, "VumField") == 0 ||
           strcasecmp(n, "VumArea") == 0 || strcasecmp(n, "VumListBox") == 0 || strcasecmp(n, "VumCombo") == 0 || strcasecmp(n, "VumCalendar") == 0 || strcasecmp(n, "VumTabPanel") == 0 || strcasecmp(n, "VumSlider") == 0 || strcasecmp(n, win::controls::button_class) == 0;
}

void set_check_from_data(win::WindowId window, const Cell* face, bool tri_state) {
    const Cell* data = facet_of(face, facet::data);
    int64_t state = win::controls::unchecked;
    if (data && cell::type(data) == type_logic) state = cell::logic_value(data) ? win::controls::checked
                                                                                : win::controls::unchecked;
    else if (data && cell::type(data) == type_none && tri_state) state = win::controls::indeterminate;
    win::send(window, win::controls::msg::set_check, uint64_t(state));
}

// A progress bar's, slider's or scroller's class and control style; a
// face taller than wide is vertical.
void ranged_class(FaceType type, bool vertical, const char** class_name, uint32_t* control) {
    namespace c = win::controls;
    switch (type) {
        case FaceType::progress:
            *class_name = "VumProgress", *control = vertical ? uint32_t(c::progress_style::vertical) : 0u;
            break;
        case FaceType::slider:
            *class_name = "VumSlider";
            *control = vertical ? uint32_t(c::track_bar_style::vertical | c::track_bar_style::down_is_left) : 0u;
            break;
        default: *class_name = "VumScroller", *control = vertical ? uint32_t(c::scroll_bar_style::vertical) : 0u; break;
    }
}

// A slider or progress bar spans its length in pixels of face units, its
// position the `data` ratio of it (from the top when vertical).
void set_up_ranged(win::WindowId window, const Cell* face, FaceType type, double w, double h) {
    int32_t length = int32_t(std::max(w, h));
    win::send(window, win::controls::msg::set_range, 0, length);
    win::send(window, win::controls::msg::set_position,
              uint64_t(int64_t(ranged_position(facet_of(face, facet::data), length, type == FaceType::slider && h > w))));
}

// A scroller's `selected` is its page as a part of 0 to 100; none below
// 0, and it is 10% and says so.
void set_up_scroller(win::WindowId window, const Cell* face) {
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
    win::controls::set_scroll_bar_state(window, {0, 100, int32_t(std::min(page, 1.0) * 100), 0});
    Cell zero;
    cell::make_float(&zero, 0.0);
    set_facet_quiet(face, facet::data, &zero);
}

}  // namespace

int32_t ranged_position(const Cell* data, int32_t length, bool vertical) {
    double d = 0;
    if (data && (cell::type(data) == type_float || cell::type(data) == type_percent)) d = cell::get_double(data);
    // Out of 0 to 1 would put the thumb or fill beyond the bar.
    if (!(d >= 0)) d = 0;
    if (d > 1) d = 1;
    int32_t p = int32_t(d * length);
    return vertical ? length - p : p;
}

// Updates ask a face's type of every face they touch: the type a spelling
// was last found to name is tried first, with one comparison instead of a
// walk of the table (checked again, so a stale entry costs only the walk).
struct FaceTypeCache {
    struct Seen {
        int32_t symbol = -1;
        FaceType type = FaceType::unknown;
    };
    Seen seen[32];
};

FaceType face_type_of(const Cell* face_cell) {
    // By the word's spelling: nothing is interned, so nothing allocates.
    int32_t s = facet_symbol(face_cell, facet::type);
    if (s < 0) return FaceType::unknown;
    const char* name = symbols::text(s);
    FaceTypeCache::Seen& hit = part_of(backend_state().face_types).seen[uint32_t(s) % 32];
    if (hit.symbol == s && strcasecmp(type_names[int32_t(hit.type)], name) == 0) return hit.type;
    for (int32_t t = 0; t < int32_t(FaceType::count); t++)
        if (strcasecmp(type_names[t], name) == 0) {
            hit = {s, FaceType(t)};
            return FaceType(t);
        }
    return FaceType::unknown;
}

void apply_look(win::WindowId window, const Cell* face) {
    const win::WindowClass* window_class = win::class_of(window);
    if (!window_class) return;
    // The length first: most controls are neither class named below.
    auto named = [&](const char* name) {
        return window_class->name.size() == strlen(name) && strcasecmp(window_class->name.c_str(), name) == 0;
    };
    // A group box is a panel, which paints itself from its face; the control
    // that shows the look is the frame inside it (the only panel that keeps
    // an inner window), which draws the title.
    win::WindowId frame = win::no_window;
    if (named("VumPanel"))
        if (WindowExtra* e = extra_of(window); e && e->widget) frame = win::WindowId(e->widget);
    if (frame == win::no_window && !is_control_class(window_class)) return;
    // The control is given the face's native font, made when the font has
    // none yet: a font's change handler reaches its faces only through it.
    // Underline and strike-through are the record's own.
    bool underline = false, strike = false;
    if (const Cell* f = facet_of(face, facet::font); f && cell::type(f) == type_object) {
        gc::Local font_cell(*f);
        if (FontRecord* record = font_of(face, &font_cell)) underline = record->underline, strike = record->strike;
    }
    FontSpec font = font_of_face(face);
    win::controls::Look look;
    // The controls lay text out on the same font map, which resolves the name.
    look.family = font.family;
    look.pixel_size = font.points * 96.0 / 72.0 * scale();
    look.bold = font.bold;
    look.italic = font.italic;
    look.underline = underline;
    look.strike = strike;
    look.background = argb_of(face, facet::color);
    look.text_colour = font_colour(face);
    win::controls::set_look(frame != win::no_window ? frame : window, look);
    // An editable combo's edit writes in the combo's font.
    if (named("VumCombo"))
        for (win::WindowId child : win::children_of(window)) win::controls::set_look(child, look);
}

win::WindowId create_view(const Cell* face_cell, win::WindowId parent) {
    gc::Local face(*face_cell);
    FaceType type = face_type_of(&face);
    if (type == FaceType::unknown || type == FaceType::screen) {
        const Cell* t = facet_of(&face, facet::type);
        gc::Local word(t ? *t : Cell{});
        errors::raise(err::script::face_type, &word);
    }
    gc::Local flags_facet(*facet_of(&face, facet::flags));
    uint32_t flags = get_flags(&flags_facet);

    // The offset becomes a point; a pair size is remembered as one.
    double x = 0, y = 0, w = 0, h = 0;
    Cell* offset = facet_of(&face, facet::offset);
    if (read_xy(offset, &x, &y) && cell::type(offset) == type_pair) point_type::make_2d_at(offset, x, y);
    const Cell* size = facet_of(&face, facet::size);
    bool size_is_pair = size && cell::type(size) == type_pair;
    read_xy(size, &w, &h);

    uint32_t style = ws::child | ws::clip_siblings, ex_style = 0, control = 0;
    const Cell* visible = facet_of(&face, facet::visible);
    bool shown = visible && cell::type(visible) == type_logic && cell::logic_value(visible);
    if (shown && type != FaceType::window) style |= ws::visible;
    const Cell* enabled = facet_of(&face, facet::enabled);
    bool disabled = enabled && cell::type(enabled) == type_logic && !cell::logic_value(enabled);
    if (disabled) style |= ws::disabled;
    if (flags & face_flag::scrollable) style |= ws::hscroll | ws::vscroll;
    bool no_border = flags & face_flag::no_border;

    namespace bs = win::controls::button_style;
    namespace es = win::controls::edit_style;
    const char* class_name = "VumFace";
    switch (type) {
        case FaceType::button: class_name = "VumButton", control = bs::multi_line; break;
        case FaceType::toggle: class_name = "VumButton", control = bs::push_like | bs::auto_check; break;
        case FaceType::check:
            class_name = "VumButton";
            control = bs::tab_stop | ((flags & face_flag::tri_state) ? bs::auto_three_state : bs::auto_check);
            break;
        case FaceType::radio: class_name = "VumButton", control = bs::tab_stop | bs::radio; break;
        case FaceType::panel: class_name = "VumPanel", style |= ws::clip_children; break;
        case FaceType::group_box: class_name = "VumPanel"; break;
        case FaceType::field: {
            class_name = "VumField";
            control = es::tab_stop | es::auto_hscroll;
            if (flags & face_flag::password) control |= es::password;
            const Cell* para = facet_of(&face, facet::para);
            if (!para || cell::type(para) != type_object) control |= es::no_hide_selection;
            if (!no_border) ex_style |= ws_ex::client_edge, control |= es::client_edge;
            break;
        }
        case FaceType::text: class_name = "VumFace"; break;
        case FaceType::area: {
            class_name = "VumArea";
            style |= ws::vscroll;
            control = es::tab_stop | es::auto_vscroll | es::multi_line;
            const Cell* para = facet_of(&face, facet::para);
            if (!para || cell::type(para) != type_object)
                style |= ws::hscroll, control |= es::no_hide_selection | es::auto_hscroll;
            if (!no_border) ex_style |= ws_ex::client_edge, control |= es::client_edge;
            break;
        }
        case FaceType::camera: class_name = "VumCamera"; break;
        case FaceType::progress:
        case FaceType::slider:
        case FaceType::scroller: ranged_class(type, h > w, &class_name, &control); break;
        case FaceType::text_list: class_name = "VumListBox", style |= ws::vscroll | ws::tab_stop; break;
        case FaceType::calendar: class_name = "VumCalendar"; break;
        case FaceType::tab_panel: class_name = "VumTabPanel", style |= ws::clip_siblings | ws::tab_stop; break;
        case FaceType::drop_list:
        case FaceType::drop_down:
            class_name = "VumCombo";
            style |= ws::tab_stop;
            control = type == FaceType::drop_list ? win::controls::combo_style::drop_list
                                                  : win::controls::combo_style::drop_down;
            break;
        case FaceType::base:
        case FaceType::rich_text:
            class_name = "VumBase";
            style |= ws::clip_children;
            if (!parent || !(win::style_of(parent) & win::style::transparent)) {
                const Cell* colour = facet_of(&face, facet::color);
                bool opaque = colour && cell::type(colour) == type_tuple && !transparent_color(colour);
                if (!opaque || accelerated_option(&face)) ex_style |= ws_ex::layered;
            }
            break;
        case FaceType::window: {
            class_name = "VumWindow";
            style = ws::clip_children | ws::caption;
            if (!(flags & face_flag::no_min)) style |= ws::minimize_box;
            if (!(flags & face_flag::no_max)) style |= ws::maximize_box;
            if (!(flags & face_flag::no_buttons)) style |= ws::sysmenu;
            if (flags & face_flag::popup) ex_style |= ws_ex::tool_window;
            if (flags & face_flag::resize) style |= ws::thick_frame;
            else style &= ~uint32_t(ws::maximize_box);
            const Cell* menu = facet_of(&face, facet::menu);
            if (menu && cell::type(menu) == type_block) style |= ws::sysmenu;
            if (flags & face_flag::no_title) style = ws::popup | ws::border;
            if (no_border) {
                style = ws::popup;
                const Cell* colour = facet_of(&face, facet::color);
                if ((colour && transparent_color(colour)) || accelerated_option(&face)) ex_style |= ws_ex::layered;
            }
            if (disabled) style |= ws::disabled;
            if (w < 0 || h < 0) {
                // The face learns the size the window opens with.
                if (w < 0) w = 200;
                if (h < 0) h = 200;
                Cell* facet = facet_of(&face, facet::size);
                if (size_is_pair) pair_type::make_at(facet, int32_t(w), int32_t(h));
                else if (facet) point_type::make_2d_at(facet, w, h);
            }
            break;
        }
        default: {
            // Part of the widgets still to come: no class stands for them yet.
            print::value_line({print::Item::text("*** View Error: CreateWindowEx failed!")});
            return win::no_window;
        }
    }

    // The para's alignment and wrapping, in the control's own style word
    // where our controls read them (0 for types that take none).
    control |= para_styles(&face);

    // The window system's own style and surface options.
    uint32_t native = 0;
    if (parent != win::no_window) native |= win::style::child;
    if (style & ws::hscroll) native |= win::style::horizontal_scroll;
    if (style & ws::vscroll) native |= win::style::vertical_scroll;
    if (ex_style & ws_ex::layered) native |= win::style::transparent;
    win::WindowId owner = win::no_window;
    if (type == FaceType::window) {
        if (flags & face_flag::resize) native |= win::style::resizable;
        if (flags & (face_flag::no_title | face_flag::no_border)) native |= win::style::borderless;
        if (flags & face_flag::popup) native |= win::style::popup;
        if (flags & face_flag::fullscreen) native |= win::style::fullscreen;
        if (flags & face_flag::modal) owner = win::input::active();
    }

    gc::Local text(*facet_of(&face, facet::text));
    std::string title = cell::type(&text) == type_string && type != FaceType::area ? string::to_utf8(&text) : "";
    double s = scale();
    if (type == FaceType::window) {
        int32_t dpi = dpi_for_rect(x, y, w, h);
        set_dpi(dpi);
        s = scale();
    }
    win::WindowId window = win::create_window(win::CreateParams{
        .class_name = class_name,
        .text = title,
        .style = native,
        .rect = {clamp_pixels(x * s), clamp_pixels(y * s), clamp_pixels(w * s), clamp_pixels(h * s)},
        .parent = parent,
        .owner = owner,
        .visible = false,
        .create_data = reinterpret_cast<int64_t>(static_cast<Cell*>(&face)),
        .control_style = control,
    });
    if (window == win::no_window) {
        print::value_line({print::Item::text("*** View Error: CreateWindowEx failed!")});
        return win::no_window;
    }
    WindowExtra* e = extra_of(window);
    if (e) {
        e->size_is_pair = size_is_pair;
        e->native_style = style;
        e->native_ex_style = ex_style;
    }
    if (type == FaceType::window) {
        // The face's size is the client area's: the window grows by what
        // lies outside it (scroll bars, a menu band).
        win::Rect r = win::rect_of(window), client = win::client_rect(window);
        if (client.width != r.width || client.height != r.height)
            win::move_window(window, {r.x, r.y, 2 * r.width - client.width, 2 * r.height - client.height});
        // Its menu bar: the window grows by the band, the client area kept.
        update_menu_bar(window, &face);
        if (e) e->hidden_until_shown = true;
    }
    if (disabled) win::enable_window(window, false);
    if (style & ws::hscroll)
        for (bool vertical : {false, true}) win::set_scroll_state(window, vertical, {0, 100, 10, 0});

    // Text with tabs is laid out on the stops the options give from the start.
    apply_tab_stops(window, &face, type);

    // Per type.
    switch (type) {
        case FaceType::toggle:
        case FaceType::check:
        case FaceType::radio:
            set_check_from_data(window, &face, type == FaceType::check && (flags & face_flag::tri_state));
            break;
        case FaceType::group_box: {
            win::WindowId frame = win::create_window(win::CreateParams{
                .class_name = win::controls::button_class,
                .text = title,
                .style = win::style::child,
                .rect = {0, 0, clamp_pixels(w * s), clamp_pixels(h * s)},
                .parent = window,
                .visible = true,
                .control_style = bs::group_box,
            });
            if (e && frame != win::no_window) extra_of(window)->widget = frame;
            break;
        }
        case FaceType::field: {
            std::string hint;
            if (hint_option(&face, &hint)) win::controls::set_cue(window, hint);
            if (flags & face_flag::password) win::send(window, win::controls::msg::set_password_char, 0x25CF);
            const Cell* selected = facet_of(&face, facet::selected);
            if (selected && cell::type(selected) == type_pair) {
                int32_t a = pair_type::x_of(selected), b = pair_type::y_of(selected);
                win::send(window, win::controls::msg::set_selection, uint64_t(std::max(0, std::min(a, b) - 1)),
                          std::max(a, b));
            }
            break;
        }
        case FaceType::camera: open_camera(window, &face); break;
        case FaceType::area: {
            std::string hint;
            if (hint_option(&face, &hint)) win::controls::set_cue(window, hint);
            // The font first: an area measures its lines as its text comes,
            // and again when its font changes.
            apply_look(window, &face);
            set_area_text(window, &face);
            const Cell* selected = facet_of(&face, facet::selected);
            if (selected && cell::type(selected) == type_pair) {
                int32_t a = pair_type::x_of(selected), b = pair_type::y_of(selected);
                win::send(window, win::controls::msg::set_selection, uint64_t(std::max(0, std::min(a, b) - 1)),
                          std::max(a, b));
            }
            break;
        }
        case FaceType::progress:
        case FaceType::slider: set_up_ranged(window, &face, type, w, h); break;
        case FaceType::scroller: set_up_scroller(window, &face); break;
        default: break;
    }
    if (!win::is_window(window)) return win::no_window;
    apply_look(window, &face);
    if (parent != win::no_window && win::class_of(parent) &&
        strcasecmp(win::class_of(parent)->name.c_str(), "VumTabPanel") == 0) {
        const Cell* up = facet_of(&face, facet::parent);
        if (up && cell::type(up) == type_object && face_type_of(up) == FaceType::tab_panel) place_page(&face, parent, window);
    }
    switch (type) {
        case FaceType::text_list: fill_list(window, &face); break;
        case FaceType::drop_list:
        case FaceType::drop_down: fill_combo(window, &face, type == FaceType::drop_list); break;
        case FaceType::calendar: set_calendar_date(window, &face); break;
        case FaceType::tab_panel: build_tabs(window, &face); break;
        case FaceType::button:
        case FaceType::toggle: {
            // A control starts with no images: none to give, nothing to do.
            const Cell* image = facet_of(&face, facet::image);
            if (image && (cell::type(image) == type_image || cell::type(image) == type_block))
                set_button_images(window, &face);
            break;
        }
        default: break;
    }
    if (!win::is_window(window)) return win::no_window;
    // The look again for the controls whose set-up just made windows or
    // items of their own (a combo's edit, a tab panel's pages); the others
    // keep the look they were given above.
    switch (type) {
        case FaceType::text_list:
        case FaceType::drop_list:
        case FaceType::drop_down:
        case FaceType::calendar:
        case FaceType::tab_panel: apply_look(window, &face); break;
        default: break;
    }
    if (shown && type != FaceType::window) win::show_window(window, true);

    const Cell* rate = facet_of(&face, facet::rate);
    if (rate && cell::type(rate) != type_none) apply_rate(window, &face);
    if (WindowExtra* x = extra_of(window)) x->face_flags = flags;
    return window;
}

}  // namespace vum::view::gui
