// BUTTON: push buttons, checks (two and three states), radios, their
// push-like forms and the group box, by the kind in the control style.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace button_control {
namespace {

struct ButtonState : ControlState {
    int64_t check = unchecked;
    // Drawn as a sunken face by paint_push while true; set by a mouse press that stays inside the
    // button and by a space press.
    bool pressed = false;     // the left button went down on it and is held inside it
    // Marks a mouse press in progress, so mouse_move only updates pressed while this is set;
    // pressed can then go off and back on as the pointer leaves and re-enters.
    bool holding = false;     // the left button went down on it and is still down
    // key_up only clicks when key_down on this button set this, so a space release with no
    // matching press is ignored.
    bool space_down = false;
    bool hot = false;         // the pointer is over it
    // paint_image picks an entry by state slot; with a single entry, that one is shown in every
    // state.
    std::vector<ButtonImage> images;  // none, or one per state
};

// Returns a reference into the window's stored control state, so callers change it in place.
ButtonState& state_of(WindowId window) { return control_state<ButtonState>(window); }

// Masks the style so alignment, push_like and multi_line bits never affect kind comparisons.
uint32_t kind_of(WindowId window) { return control_style_of(window) & button_style::kind_mask; }
bool is_radio_kind(uint32_t kind) { return kind == button_style::radio || kind == button_style::auto_radio; }
bool is_three_state(uint32_t kind) {
    return kind == button_style::three_state || kind == button_style::auto_three_state;
}

// Sizes in pixels at scale 1; paint_box rescales them into local values of the same names.
constexpr int32_t box_size = 13;
constexpr int32_t box_gap = 4;  // between the box and the text

uint32_t text_colour_of(WindowId window, const Look& look) {
    // A disabled window always gets the grey colour, whatever the look asks for.
    return is_enabled(window) ? or_theme(look.text_colour, text_colour) : grey_text_colour;
}

// Where text h pixels high starts down a button: at the top or bottom
// (margin kept) as the style asks, else in the middle.
double text_top(uint32_t style, int32_t height, int32_t h, int32_t margin) {
    // For height 30, h 14 and margin 4: top gives 4, bottom gives 12, and the default gives 8.0.
    switch (style & button_style::vertical_mask) {
        case button_style::top: return margin;
        case button_style::bottom: return height - margin - h;
        default: return (height - h) / 2.0;
    }
}

void paint_push(WindowId window, cairo_t* cr, const Rect& area, const Look& look, bool down) {
    uint32_t style = control_style_of(window);
    bool enabled = is_enabled(window);
    bool focused = input::focus() == window;
    uint32_t face = down ? 0xFFCCE4F7 : or_theme(look.background, 0xFFE1E1E1);
    // Precedence is disabled, then down, then focused, then the plain edge.
    uint32_t edge = !enabled ? 0xFFBFBFBF : down ? 0xFF005499 : focused ? 0xFF0078D7 : 0xFFADADAD;
    fill_rect(cr, 0, 0, area.width, area.height, face);
    frame_rect(cr, 0, 0, area.width, area.height, edge);
    const std::string& text = text_of(window);
    if (!text.empty()) {
        // Wrapping, when multi_line is set, uses the width less a 4-pixel margin on each side.
        PangoLayout* layout = make_layout(window, text, style & button_style::multi_line, area.width - 8);
        uint32_t across = style & button_style::horizontal_mask;
        pango_layout_set_alignment(layout, across == button_style::left    ? PANGO_ALIGN_LEFT
                                           : across == button_style::right ? PANGO_ALIGN_RIGHT
                                                                           : PANGO_ALIGN_CENTER);
        int32_t w, h;
        layout_size(layout, &w, &h);
        // Multi-line text always starts at 4 and Pango aligns it inside the layout. A single line
        // is placed by hand: width 100 and w 40 centred gives 30.
        double x = (style & button_style::multi_line) ? 4
                   : across == button_style::left    ? 4
                   : across == button_style::right   ? area.width - 4 - w
                                                     : (area.width - w) / 2.0;
        double y = text_top(style, area.height, h, 4);
        draw_layout(cr, layout, x, y, text_colour_of(window, look));
        g_object_unref(layout);
    }
    // The focus rectangle sits 3 pixels in from the frame and is drawn only when enabled.
    if (focused && enabled) focus_rect(cr, 3, 3, area.width - 6, area.height - 6);
}

void paint_box(WindowId window, cairo_t* cr, const Rect& area, const Look& look, uint32_t kind, int64_t check,
               bool down) {
    bool enabled = is_enabled(window);
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, button_face_colour));
    // The box and its mark grow with the scale, as the label does.
    double k = look.scale > 0 ? look.scale : 1.0;
    // At scale 1.5 the box is lround(19.5) = 20 and the gap is 6; the max keeps both at least one
    // pixel at tiny scales.
    int32_t box_size = std::max(1, int32_t(std::lround(button_control::box_size * k)));
    int32_t box_gap = std::max(1, int32_t(std::lround(button_control::box_gap * k)));
    // Centres the box and floors the result to a whole pixel: height 24 with box 13 gives 5.
    double by = std::floor((area.height - box_size) / 2.0);
    uint32_t edge = enabled ? 0xFF333333 : 0xFFBCBCBC;
    uint32_t inside = !enabled ? 0xFFF0F0F0 : down ? 0xFFCCE4F7 : 0xFFFFFFFF;
    uint32_t mark = enabled ? 0xFF333333 : 0xFFBCBCBC;
    if (is_radio_kind(kind)) {
        double c = box_size / 2.0;
        set_source(cr, inside);
        // The radius is c - 0.5 so the 1-pixel stroke stays inside the box_size square.
        cairo_arc(cr, c, by + c, c - 0.5, 0, 2 * M_PI);
        // The path is kept so the same circle is then stroked in the edge colour.
        cairo_fill_preserve(cr);
        set_source(cr, edge);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        // A radio shows a mark only when checked, so an indeterminate radio looks empty.
        if (check == checked) {
            set_source(cr, mark);
            cairo_arc(cr, c, by + c, 3.5 * k, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    } else {
        fill_rect(cr, 0, by, box_size, box_size, inside);
        frame_rect(cr, 0, by, box_size, box_size, edge);
        if (check == checked) {
            set_source(cr, mark);
            cairo_set_line_width(cr, 1.6 * k);
            // The tick's points are laid out for the 13-pixel box and scaled by k.
            cairo_move_to(cr, 2.5 * k, by + 6.5 * k);
            cairo_line_to(cr, 5.5 * k, by + 9.5 * k);
            cairo_line_to(cr, 10.5 * k, by + 3.5 * k);
            cairo_stroke(cr);
        } else if (check == indeterminate) {
            // At k = 1 the indeterminate mark is a 7 by 7 square, 3 pixels in from each side.
            int32_t inset = int32_t(std::lround(3 * k));
            fill_rect(cr, inset, by + inset, box_size - 2 * inset, box_size - 2 * inset, mark);
        }
    }
    const std::string& text = text_of(window);
    // The label starts past the scaled box and gap, at 17 when k = 1.
    int32_t tx = box_size + box_gap;
    if (!text.empty()) {
        uint32_t style = control_style_of(window);
        PangoLayout* layout = make_layout(window, text, style & button_style::multi_line, area.width - tx);
        int32_t w, h;
        layout_size(layout, &w, &h);
        // Beside the box unless the style puts it centred or against the
        // right of the room left.
        uint32_t across = style & button_style::horizontal_mask;
        // With area width 100 and tx 17: right with w 50 gives 50, and right with w 90 gives 17.
        // Centre with w 50 gives 17 + 33 / 2 = 33.5. Neither case ever starts left of tx.
        double x = across == button_style::right    ? std::max(tx, area.width - w)
                   : across == button_style::center ? std::max(double(tx), tx + (area.width - tx - w) / 2.0)
                                                    : tx;
        double y = text_top(style, area.height, h, 0);
        draw_layout(cr, layout, x, y, text_colour_of(window, look));
        // The focus rectangle surrounds the label with a 1-pixel margin rather than the whole
        // control.
        if (input::focus() == window && enabled) focus_rect(cr, x - 1, std::floor(y) - 1, w + 2, h + 2);
        g_object_unref(layout);
    }
}

void paint_group(WindowId window, cairo_t* cr, const Rect& area, const Look& look) {
    const std::string& text = text_of(window);
    int32_t w = 0, h = 0;
    PangoLayout* layout = nullptr;
    if (!text.empty()) {
        layout = make_layout(window, text, false, 0);
        layout_size(layout, &w, &h);
    } else {
        // With no caption, "X" is measured only for its height, so the frame top sits at the same
        // depth either way.
        PangoLayout* probe = make_layout(window, "X", false, 0);
        int32_t pw;
        layout_size(probe, &pw, &h);
        g_object_unref(probe);
    }
    // The frame starts half a text line down, so the caption straddles its top edge.
    double line = std::floor(h / 2.0);
    frame_rect(cr, 0, line, area.width, area.height - line, 0xFFDCDCDC);
    if (layout) {
        // This patch hides the frame line under the caption; the text at 8 leaves 2 pixels clear
        // on each side.
        fill_rect(cr, 6, 0, w + 4, h, or_theme(look.background, button_face_colour));
        draw_layout(cr, layout, 8, 0, text_colour_of(window, look));
        g_object_unref(layout);
    }
}

// The image of the button's state, drawn centred at the list's size.
void paint_image(WindowId window, cairo_t* cr, const Rect& area, const ButtonState& s) {
    if (s.images.empty()) return;
    // With several images, the precedence is disabled, pressed, hot, then focused; otherwise slot
    // 0 is used.
    size_t slot = 0;
    if (s.images.size() > 1) {
        if (!is_enabled(window)) slot = button_image::disabled;
        else if (s.pressed) slot = button_image::pressed;
        else if (s.hot) slot = button_image::hot;
        else if (input::focus() == window) slot = button_image::defaulted;
    }
    // Clamps to the last image when the list is shorter than the chosen slot.
    const ButtonImage& image = s.images[std::min(slot, s.images.size() - 1)];
    if (image.width <= 0 || image.height <= 0) return;
    // Straight BGRA to Cairo's premultiplied form.
    std::vector<uint8_t> data(image.bgra.size());
    // Each colour channel is scaled by alpha with rounding: 200 at alpha 128 gives (25600 + 127) /
    // 255 = 100. The bound skips a trailing partial pixel.
    for (size_t i = 0; i + 3 < image.bgra.size(); i += 4) {
        uint32_t a = image.bgra[i + 3];
        for (size_t c = 0; c < 3; c++) data[i + c] = uint8_t((image.bgra[i + c] * a + 127) / 255);
        data[i + 3] = uint8_t(a);
    }
    // The surface draws from the local buffer, which is why it is destroyed within this function
    // while the buffer still exists.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_ARGB32, image.width,
                                                                   image.height, image.width * 4);
    cairo_save(cr);
    cairo_set_source_surface(cr, surface, std::floor((area.width - image.width) / 2.0),
                             std::floor((area.height - image.height) / 2.0));
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

struct Button {
    static constexpr const char* name = button_class;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
    static void text_changed(WindowId window) { invalidate_again(window); }
};

void Button::paint(WindowId window, cairo_t* cr) {
    Rect area = client_rect(window);
    Look look = look_of(window);
    uint32_t style = control_style_of(window);
    uint32_t kind = style & button_style::kind_mask;
    ButtonState& s = state_of(window);
    // Push kinds look down only while pressed. A push-like check or radio stays down while its
    // check is anything but unchecked. The remaining kinds draw a box or circle.
    if (kind == button_style::group_box) paint_group(window, cr, area, look);
    else if (kind == button_style::push || kind == button_style::default_push) paint_push(window, cr, area, look, s.pressed);
    else if (style & button_style::push_like) paint_push(window, cr, area, look, s.pressed || s.check != unchecked);
    else paint_box(window, cr, area, look, kind, s.check, s.pressed);
    // Images are drawn over the painted face for every kind except the group box.
    if (kind != button_style::group_box) paint_image(window, cr, area, s);
}

// The user's click: an automatic kind moves its own state, then the parent
// is told.
void click(WindowId window) {
    uint32_t kind = kind_of(window);
    ButtonState& s = state_of(window);
    switch (kind) {
        // An indeterminate value goes to checked here, as it is not equal to checked.
        case button_style::auto_check: s.check = s.check == checked ? unchecked : checked; break;
        // Steps the value by one and wraps after three states.
        case button_style::auto_three_state: s.check = (s.check + 1) % 3; break;
        // Only this button's own check is set; nothing here clears the other radios.
        case button_style::auto_radio: s.check = checked; break;
        default: break;
    }
    invalidate(window);
    // The parent is told of every click, including for kinds that keep their state unchanged.
    notify_parent(window, notify::clicked);
}

bool inside(WindowId window, Point p) {
    Rect r = client_rect(window);
    // The right and bottom edges are outside: x equal to width does not count.
    return p.x >= 0 && p.y >= 0 && p.x < r.width && p.y < r.height;
}

int64_t Button::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::hit_test:
            // A group box lets the pointer through to what lies in it.
            if (kind_of(window) == button_style::group_box) return hit::transparent;
            return hit::client;
        case win::msg::button_down:
        case win::msg::button_double: {
            // Right or middle presses, and any press on a group box, go to the default procedure.
            // A double click is treated as a press.
            if (m.a != button::left || kind_of(window) == button_style::group_box) break;
            ButtonState& s = state_of(window);
            s.pressed = s.holding = true;
            // Capture makes button_up and moves reach the button even after the pointer leaves it.
            input::set_capture(window);
            input::set_focus(window);
            invalidate(window);
            return 0;
        }
        case win::msg::mouse_leave:
            state_of(window).hot = false;
            invalidate(window);
            break;
        case win::msg::mouse_move: {
            ButtonState& s = state_of(window);
            // The first move after leaving sets hot and asks for a leave message. Only paint_image
            // reads hot, so a repaint is needed only with several images.
            if (!s.hot) {
                s.hot = true;
                input::track_leave(window);
                if (s.images.size() > 1) invalidate(window);
            }
            if (!s.holding) break;
            bool now = inside(window, m.point);
            // Sliding out of the button raises it and sliding back in presses it again, without a
            // click.
            if (now != s.pressed) {
                s.pressed = now;
                invalidate(window);
            }
            return 0;
        }
        case win::msg::button_up: {
            if (m.a != button::left) break;
            ButtonState& s = state_of(window);
            if (!s.holding) break;
            // A click needs both the tracked pressed state and a release point inside the button.
            bool was = s.pressed && inside(window, m.point);
            s.pressed = s.holding = false;
            if (input::capture() == window) input::release_capture();
            invalidate(window);
            // The click comes after the state is cleared and capture is released, so the parent
            // sees a released button.
            if (was) click(window);
            return 0;
        }
        case win::msg::capture_lost: {
            ButtonState& s = state_of(window);
            // Losing capture cancels a press without a click; the message still reaches the
            // default procedure.
            s.pressed = s.holding = false;
            invalidate(window);
            break;
        }
        case win::msg::key_down:
            if (m.a == key::space && kind_of(window) != button_style::group_box) {
                ButtonState& s = state_of(window);
                // A space press uses no capture, and the group box is excluded.
                s.space_down = s.pressed = true;
                invalidate(window);
                return 0;
            }
            break;
        case win::msg::key_up:
            if (m.a == key::space) {
                ButtonState& s = state_of(window);
                if (!s.space_down) break;
                s.space_down = s.pressed = false;
                // A space click happens wherever the pointer is.
                click(window);
                return 0;
            }
            break;
        case win::msg::set_focus:
        case win::msg::kill_focus:
        case win::msg::text_changed: invalidate(window); break;
        case controls::msg::get_check: return state_of(window).check;
        case controls::msg::set_check: {
            uint32_t kind = kind_of(window);
            int64_t v = int64_t(m.a);
            // Kinds without three states store checked in place of indeterminate. Values outside
            // the range unchecked..indeterminate become unchecked.
            if (!is_three_state(kind) && v == indeterminate) v = checked;
            if (v < unchecked || v > indeterminate) v = unchecked;
            state_of(window).check = v;
            invalidate(window);
            return 0;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace button_control

void register_button() { register_control<button_control::Button>(); }

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace button_control = detail::button_control;

// Replaces the image list and repaints; an empty list turns images off. An id that is not a window
// is ignored.
void set_button_images(WindowId button, std::vector<ButtonImage> images) {
    if (!is_window(button)) return;
    button_control::state_of(button).images = std::move(images);
    invalidate(button);
}

}  // namespace vum::win::controls
