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
#include "view/windows/widgets/base-face.h"
#include "view/windows/widgets/face-geometry.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/paras.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

namespace {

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

}  // namespace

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
    if (named(class_names::panel))
        if (WindowExtra* e = extra_of(window); e && e->widget) frame = win::WindowId(e->widget);
    if (frame == win::no_window && !takes_look(window_class)) return;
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
    look.scale = scale();
    win::controls::set_look(frame != win::no_window ? frame : window, look);
    // An editable combo's edit writes in the combo's font.
    if (named(class_names::combo))
        for (win::WindowId child : win::children_of(window)) win::controls::set_look(child, look);
}

// ---- The kinds made here: windows, panels, group boxes, drawn faces ----

void window_styles(Making& m) {
    const Cell* face = m.face;
    uint32_t flags = m.flags;
    uint32_t style = ws::clip_children | ws::caption;
    if (!(flags & face_flag::no_min)) style |= ws::minimize_box;
    if (!(flags & face_flag::no_max)) style |= ws::maximize_box;
    if (!(flags & face_flag::no_buttons)) style |= ws::sysmenu;
    if (flags & face_flag::popup) m.ex_style |= ws_ex::tool_window;
    if (flags & face_flag::resize) style |= ws::thick_frame;
    else style &= ~uint32_t(ws::maximize_box);
    const Cell* menu = facet_of(face, facet::menu);
    if (menu && cell::type(menu) == type_block) style |= ws::sysmenu;
    if (flags & face_flag::no_title) style = ws::popup | ws::border;
    if (m.no_border) {
        style = ws::popup;
        const Cell* colour = facet_of(face, facet::color);
        if ((colour && transparent_color(colour)) || accelerated_option(face)) m.ex_style |= ws_ex::layered;
    }
    if (m.disabled) style |= ws::disabled;
    m.style = style;
    if (m.w < 0 || m.h < 0) {
        // The face learns the size the window opens with.
        if (m.w < 0) m.w = 200;
        if (m.h < 0) m.h = 200;
        Cell* facet = facet_of(face, facet::size);
        if (m.size_is_pair) pair_type::make_at(facet, int32_t(m.w), int32_t(m.h));
        else if (facet) point_type::make_2d_at(facet, m.w, m.h);
    }
}

void panel_styles(Making& m) { m.style |= ws::clip_children; }

void base_styles(Making& m) {
    m.style |= ws::clip_children;
    if (!m.parent || !(win::style_of(m.parent) & win::style::transparent)) {
        const Cell* colour = facet_of(m.face, facet::color);
        bool opaque = colour && cell::type(colour) == type_tuple && !transparent_color(colour);
        if (!opaque || accelerated_option(m.face)) m.ex_style |= ws_ex::layered;
    }
}

// A group box is a panel holding the window system's group box as a frame,
// which shows its title.
void group_box_set_up(Making& m) {
    win::WindowId frame = win::create_window(win::CreateParams{
        .class_name = win::controls::button_class,
        .text = m.title,
        .style = win::style::child,
        .rect = {0, 0, clamp_pixels(m.w * m.scale), clamp_pixels(m.h * m.scale)},
        .parent = m.window,
        .visible = true,
        .control_style = win::controls::button_style::group_box,
    });
    if (m.extra && frame != win::no_window) extra_of(m.window)->widget = frame;
}

win::WindowId create_view(const Cell* face_cell, win::WindowId parent) {
    gc::Local face(*face_cell);
    FaceType type = face_type_of(&face);
    if (type == FaceType::unknown || type == FaceType::screen) {
        const Cell* t = facet_of(&face, facet::type);
        gc::Local word(t ? *t : Cell{});
        errors::raise(err::script::face_type, &word);
    }
    const WidgetKind& kind = widget_kind(type);
    gc::Local flags_facet(*facet_of(&face, facet::flags));
    uint32_t flags = get_flags(&flags_facet);

    // The offset becomes a point; a pair size is remembered as one.
    double x = 0, y = 0, w = 0, h = 0;
    Cell* offset = facet_of(&face, facet::offset);
    if (xy_of(offset, &x, &y) && cell::type(offset) == type_pair) point_type::make_2d_at(offset, x, y);
    const Cell* size = facet_of(&face, facet::size);
    bool size_is_pair = size && cell::type(size) == type_pair;
    xy_of(size, &w, &h);

    uint32_t style = ws::child | ws::clip_siblings;
    const Cell* visible = facet_of(&face, facet::visible);
    bool shown = visible && cell::type(visible) == type_logic && cell::logic_value(visible);
    if (shown && type != FaceType::window) style |= ws::visible;
    const Cell* enabled = facet_of(&face, facet::enabled);
    bool disabled = enabled && cell::type(enabled) == type_logic && !cell::logic_value(enabled);
    if (disabled) style |= ws::disabled;
    if (flags & face_flag::scrollable) style |= ws::hscroll | ws::vscroll;

    if (!kind.class_name) {
        // Part of the widgets still to come: no class stands for them yet.
        print::value_line({print::Item::text("*** View Error: CreateWindowEx failed!")});
        return win::no_window;
    }
    Making m{.face = &face,
             .type = type,
             .flags = flags,
             .parent = parent,
             .disabled = disabled,
             .no_border = (flags & face_flag::no_border) != 0,
             .w = w,
             .h = h,
             .size_is_pair = size_is_pair,
             .class_name = kind.class_name,
             .style = style,
             .ex_style = 0,
             .control = 0};
    if (kind.styles) kind.styles(m);
    w = m.w, h = m.h, style = m.style;
    uint32_t ex_style = m.ex_style;

    // The para's alignment and wrapping, in the control's own style word
    // where our controls read them (0 for types that take none).
    m.control |= para_styles(&face);

    // The window system's own style and surface options.
    uint32_t native = 0;
    if (parent != win::no_window) native |= win::style::child;
    if (style & ws::hscroll) native |= win::style::horizontal_scroll;
    if (style & ws::vscroll) native |= win::style::vertical_scroll;
    if (ex_style & ws_ex::layered) native |= win::style::transparent;
    win::WindowId owner = win::no_window;
    if (type == FaceType::window) {
        if (flags & face_flag::resize) native |= win::style::resizable;
        if (flags & face_flag::no_border) {
            native |= win::style::borderless;
        } else if (flags & face_flag::no_title) {
            native |= win::style::thin_border;
        } else {
            // Without the system menu no button shows; a menu bar brings
            // the system menu back. Only a window the user may size can
            // be maximised.
            const Cell* menu = facet_of(&face, facet::menu);
            bool system_menu = !(flags & face_flag::no_buttons) || (menu && cell::type(menu) == type_block);
            if (!system_menu || (flags & face_flag::no_min)) native |= win::style::no_minimize;
            if (!system_menu || (flags & face_flag::no_max) || !(flags & face_flag::resize))
                native |= win::style::no_maximize;
            if (!system_menu) native |= win::style::no_close;
        }
        if (flags & face_flag::popup) native |= win::style::popup;
        if (flags & face_flag::fullscreen) native |= win::style::fullscreen;
        // A window closed a moment ago is hidden at once and destroyed
        // when its close comes, and one unviewed already waits for its
        // close: neither may own the new one, which would go with it, nor
        // may a window they own.
        if (flags & face_flag::modal) owner = win::input::active();
        for (win::WindowId o = owner; o != win::no_window; o = win::owner_of(o)) {
            WindowExtra* e = extra_of(o);
            if (!win::is_visible(o) || (e && e->closes_silently)) {
                owner = win::no_window;
                break;
            }
        }
    }

    gc::Local text(*facet_of(&face, facet::text));
    m.title = cell::type(&text) == type_string && type != FaceType::area ? string::to_utf8(&text) : "";
    double s = scale();
    if (type == FaceType::window) {
        int32_t dpi = dpi_for_rect(x, y, w, h);
        set_dpi(dpi);
        s = scale();
    }
    m.scale = s;
    win::Point at{clamp_pixels(x * s), clamp_pixels(y * s)};
    if (type == FaceType::window) at = desktop_pixels(x, y);
    win::WindowId window = win::create_window(win::CreateParams{
        .class_name = m.class_name,
        .text = m.title,
        .style = native,
        .rect = {at.x, at.y, clamp_pixels(w * s), clamp_pixels(h * s)},
        .parent = parent,
        .owner = owner,
        .visible = false,
        .create_data = reinterpret_cast<int64_t>(static_cast<Cell*>(&face)),
        .control_style = m.control,
    });
    if (window == win::no_window) {
        print::value_line({print::Item::text("*** View Error: CreateWindowEx failed!")});
        return win::no_window;
    }
    // A face refused while its window is set up (for its rate, say) leaves
    // no window behind: nothing else would ever take it away.
    struct Unmade {
        win::WindowId window;
        bool kept = false;
        ~Unmade() {
            if (!kept && win::is_window(window)) win::destroy_window(window);
        }
    } unmade{window};
    WindowExtra* e = extra_of(window);
    if (e) {
        e->size_is_pair = size_is_pair;
        e->native_style = style;
        e->native_ex_style = ex_style;
        if (type == FaceType::window) e->placed = true, e->placed_x = x, e->placed_y = y, e->placed_at = at;
    }
    m.window = window, m.extra = e;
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
    // A drawn face takes its pointer as its window is made.
    if (type != FaceType::base && type != FaceType::rich_text) apply_cursor_option(window, &face);

    if (kind.set_up) kind.set_up(m);
    if (!win::is_window(window)) return win::no_window;
    apply_look(window, &face);
    if (parent != win::no_window && is_class(parent, class_names::tab_panel)) {
        const Cell* up = facet_of(&face, facet::parent);
        if (up && cell::type(up) == type_object && face_type_of(up) == FaceType::tab_panel) place_page(&face, parent, window);
    }
    if (kind.fill) kind.fill(m);
    if (!win::is_window(window)) return win::no_window;
    if (kind.relook) apply_look(window, &face);
    if (shown && type != FaceType::window) win::show_window(window, true);

    const Cell* rate = facet_of(&face, facet::rate);
    if (rate && cell::type(rate) != type_none) apply_rate(window, &face);
    if (WindowExtra* x = extra_of(window)) x->face_flags = flags;
    unmade.kept = true;
    return window;
}

}  // namespace vum::view::gui
