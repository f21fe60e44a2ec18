// EDIT: one line of text with a caret and a selection, scrolled sideways
// to keep the caret in view, a password character, a length limit, a cue
// text while it is empty and unfocused, and copy, cut and paste through
// the window system's clipboard. Positions count characters (code points);
// the text is the window's own (text_of), so line ends stay LF.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/utf8.h"
#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/controls/text-editing.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace edit_control {
namespace {

struct EditState : Selection, ControlState {
    int32_t scroll = 0;  // pixels of the text scrolled off the left
    uint32_t password = 0;
    std::string cue;
    bool editing = false;    // the text is being set by the control itself
};

EditState& state_of(WindowId window) { return control_state<EditState>(window); }

constexpr int32_t padding = 2;
constexpr int32_t edge = 1;  // the client edge's width

size_t byte_of(const std::string& s, int32_t index) { return byte_in(s, 0, index); }

int32_t index_of_byte(const std::string& s, size_t byte) { return length_of(s, 0, byte); }

// What is shown: the text, or a password character for each of its characters.
std::string shown_text(WindowId window, const EditState& s) {
    const std::string& text = text_of(window);
    if (!s.password) return text;
    std::string one = encode(s.password), out;
    for (int32_t i = length_of(text); i > 0; i--) out += one;
    return out;
}

bool has_edge(WindowId window) { return control_style_of(window) & edit_style::client_edge; }
int32_t inset(WindowId window) { return padding + (has_edge(window) ? edge : 0); }

// How far the style moves text of the given width from the left of the
// room: centred or against the right while it fits (a pixel kept for the
// caret at its end), else not at all, the text then scrolled as usual.
int32_t align_shift(WindowId window, int32_t text_width) {
    int32_t room = std::max(1, client_rect(window).width - 2 * inset(window));
    int32_t spare = std::max(0, room - 1 - text_width);
    uint32_t style = control_style_of(window);
    return (style & edit_style::right) ? spare : (style & edit_style::center) ? spare / 2 : 0;
}

int32_t text_width(WindowId window, const std::string& shown) {
    int64_t parted = 0;
    if (!parts_of_line(window, shown, &parted).empty()) return int32_t(PANGO_PIXELS_CEIL(parted));
    PangoLayout* layout = kept_layout(window, shown, false, 0);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return w;
}

// The layout of the shown text and the pixel x of a character position in it.
int32_t x_of(PangoLayout* layout, const std::string& shown, int32_t index) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, int(byte_of(shown, index)), &pos);
    return PANGO_PIXELS(pos.x);
}

int32_t line_height(WindowId window) {
    PangoLayout* layout = make_layout(window, "Xg", false, 0);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return h;
}

int32_t text_top(WindowId window) {
    Rect area = client_rect(window);
    return std::max(0, (area.height - line_height(window)) / 2);
}

// The caret kept in view and put where it is drawn.
void place_caret(WindowId window) {
    EditState& s = state_of(window);
    std::string shown = shown_text(window, s);
    int32_t x, w, h;
    int64_t parted = 0;
    if (const std::vector<TextPart>& parts = parts_of_line(window, shown, &parted); !parts.empty()) {
        x = parted_x(window, shown, parts, byte_of(shown, s.caret));
        w = int32_t(PANGO_PIXELS_CEIL(parted));
    } else {
        PangoLayout* layout = kept_layout(window, shown, false, 0);
        x = x_of(layout, shown, s.caret);
        layout_size(layout, &w, &h);
        g_object_unref(layout);
    }
    int32_t room = std::max(1, client_rect(window).width - 2 * inset(window));
    if (x - s.scroll < 0) s.scroll = x;
    else if (x - s.scroll > room - 1) s.scroll = x - room + 1;
    // No empty room kept on the right while text lies scrolled off the left.
    if (s.scroll > 0 && w - s.scroll < room - 1) s.scroll = std::max(0, w - room + 1);
    if (caret_window() == window)
        set_caret_position({inset(window) + align_shift(window, w) + x - s.scroll, text_top(window)});
    invalidate(window);
}

void select(WindowId window, int32_t anchor, int32_t caret) {
    EditState& s = state_of(window);
    int32_t n = length_of(text_of(window));
    s.anchor = std::clamp(anchor, 0, n);
    s.caret = std::clamp(caret, 0, n);
    place_caret(window);
}

// The selection replaced by text, as the user types it: cut to the limit,
// then the parent told.
void replace_selection(WindowId window, const std::string& insert, bool tell) {
    EditState& s = state_of(window);
    const std::string& text = text_of(window);
    int32_t from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
    std::string piece = fit_to_limit(insert, length_of(text), from, to, s.limit);
    if (piece.empty() && from == to) return;
    size_t a = byte_of(text, from), b = byte_of(text, to);
    s.editing = true;
    replace_text(window, a, b, piece, from, to);
    if (!is_window(window)) return;
    EditState& now = state_of(window);
    now.editing = false;
    now.anchor = now.caret = from + length_of(piece);
    place_caret(window);
    if (tell) notify_parent(window, notify::changed);
}

// One line takes the clipboard's text up to its first line end.
std::string pasted(const std::string& clipboard) { return clipboard.substr(0, clipboard.find_first_of("\r\n")); }

// The character position under a client x.
int32_t index_at(WindowId window, int32_t x) {
    EditState& s = state_of(window);
    std::string shown = shown_text(window, s);
    int index = 0, trailing = 0;
    int64_t parted = 0;
    if (const std::vector<TextPart>& parts = parts_of_line(window, shown, &parted); !parts.empty()) {
        x -= inset(window) + align_shift(window, int32_t(PANGO_PIXELS_CEIL(parted)));
        parted_index(window, shown, parts, x + s.scroll, &index, &trailing);
    } else {
        PangoLayout* layout = kept_layout(window, shown, false, 0);
        int32_t w, h;
        layout_size(layout, &w, &h);
        x -= inset(window) + align_shift(window, w);
        pango_layout_xy_to_index(layout, (x + s.scroll) * PANGO_SCALE, 0, &index, &trailing);
        g_object_unref(layout);
    }
    int32_t i = index_of_byte(shown, size_t(index));
    return i + (trailing > 0 ? 1 : 0);
}

// Words for Ctrl+arrows: a run of letters and digits, or of anything else
// but spaces.
int32_t word_step(const std::string& text, int32_t from, int dir) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < text.size(); i = utf8::next(text, i)) cps.push_back(static_cast<unsigned char>(text[i]));
    int32_t n = int32_t(cps.size()), i = from;
    auto space = [&](int32_t k) { return cps[size_t(k)] == ' ' || cps[size_t(k)] == '\t'; };
    if (dir > 0) {
        while (i < n && !space(i)) i++;
        while (i < n && space(i)) i++;
    } else {
        while (i > 0 && space(i - 1)) i--;
        while (i > 0 && !space(i - 1)) i--;
    }
    return i;
}

const Editor editor{
    .selection = [](WindowId window) -> Selection& { return state_of(window); },
    .length = [](WindowId window) { return length_of(text_of(window)); },
    .select = select,
    .replace_selection = replace_selection,
    .pasted = pasted,
    .secret = [](WindowId window) { return state_of(window).password != 0; },
    .index_at = [](WindowId window, Point point) { return index_at(window, point.x); },
    .select_word =
        [](WindowId window, int32_t at) {
            const std::string& text = text_of(window);
            select(window, word_step(text, std::min(at + 1, length_of(text)), -1), word_step(text, at, 1));
        },
};

void on_key(WindowId window, const Message& m) {
    EditState& s = state_of(window);
    bool shift = m.modifiers & modifier::shift;
    bool control = m.modifiers & modifier::control;
    int32_t n = length_of(text_of(window));
    auto move = [&](int32_t to) { select(window, shift ? s.anchor : to, to); };
    switch (m.a) {
        case key::left:
            if (!shift && s.anchor != s.caret) move(std::min(s.anchor, s.caret));
            else move(control ? word_step(text_of(window), s.caret, -1) : std::max(0, s.caret - 1));
            break;
        case key::right:
            if (!shift && s.anchor != s.caret) move(std::max(s.anchor, s.caret));
            else move(control ? word_step(text_of(window), s.caret, 1) : std::min(n, s.caret + 1));
            break;
        case key::home: move(0); break;
        case key::end: move(n); break;
        default: editing_key(window, m, editor); break;
    }
}

void on_character(WindowId window, uint32_t c) {
    if (editing_character(window, c, editor)) return;
    // Line ends, tabs and other control characters type nothing in one line.
    if (c < 32 || c == 127 || read_only(window)) return;
    replace_selection(window, encode(c), true);
}

struct Edit {
    static constexpr const char* name = edit_class;
    static constexpr uint32_t class_style = class_style::double_clicks;
    static constexpr Cursor cursor = Cursor::ibeam;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
    static void destroyed(WindowId window) {
        if (caret_window() == window) destroy_caret();
    }
    static void enabled(WindowId window) { place_caret(window); }
    static void resized(WindowId window) { place_caret(window); }
};

void Edit::paint(WindowId window, cairo_t* cr) {
    EditState& s = state_of(window);
    Rect area = client_rect(window);
    Look look = look_of(window);
    bool enabled = is_enabled(window);
    bool focused = input::focus() == window;
    uint32_t ground = !enabled || read_only(window) ? button_face_colour : window_colour;
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, ground));
    if (has_edge(window)) frame_rect(cr, 0, 0, area.width, area.height, focused ? 0xFF0078D7 : 0xFF7A7A7A);
    int32_t left = inset(window);
    cairo_rectangle(cr, left, 0, std::max(0, area.width - 2 * left), area.height);
    cairo_clip(cr);
    int32_t top = text_top(window);
    const std::string& text = text_of(window);
    if (text.empty() && !focused && !s.cue.empty()) {
        PangoLayout* layout = make_layout(window, s.cue, false, 0);
        draw_layout(cr, layout, left + align_shift(window, text_width(window, s.cue)), top, grey_text_colour);
        g_object_unref(layout);
    } else if (int64_t parted = 0; !text.empty() && !parts_of_line(window, shown_text(window, s), &parted).empty()) {
        // A line of many tabs, in parts (kept: asking again is no new measure).
        std::string shown = shown_text(window, s);
        const std::vector<TextPart>& parts = parts_of_line(window, shown, &parted);
        uint32_t colour = enabled ? or_theme(look.text_colour, text_colour) : grey_text_colour;
        double x = left + align_shift(window, int32_t(PANGO_PIXELS_CEIL(parted))) - s.scroll;
        draw_parts(cr, window, shown, parts, parted, x, top, area.width, colour);
        bool show_selection = focused || (control_style_of(window) & edit_style::no_hide_selection);
        if (s.anchor != s.caret && show_selection) {
            int32_t from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
            int32_t x0 = parted_x(window, shown, parts, byte_of(shown, from));
            int32_t x1 = parted_x(window, shown, parts, byte_of(shown, to));
            draw_parts_selected(cr, window, shown, parts, parted, x, top, x0, x1, line_height(window), focused, colour);
        }
    } else if (!text.empty()) {
        std::string shown = shown_text(window, s);
        PangoLayout* layout = kept_layout(window, shown, false, 0);
        uint32_t colour = enabled ? or_theme(look.text_colour, text_colour) : grey_text_colour;
        int32_t tw, th;
        layout_size(layout, &tw, &th);
        double x = left + align_shift(window, tw) - s.scroll;
        draw_layout(cr, layout, x, top, colour);
        bool show_selection = focused || (control_style_of(window) & edit_style::no_hide_selection);
        if (s.anchor != s.caret && show_selection) {
            int32_t from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
            int32_t x0 = x_of(layout, shown, from), x1 = x_of(layout, shown, to);
            int32_t w, h;
            layout_size(layout, &w, &h);
            cairo_save(cr);
            cairo_rectangle(cr, x + x0, top, x1 - x0, h);
            cairo_clip(cr);
            fill_rect(cr, x + x0, top, x1 - x0, h, focused ? 0xFF0078D7 : 0xFFCCCCCC);
            draw_layout(cr, layout, x, top, focused ? 0xFFFFFFFF : colour);
            cairo_restore(cr);
        }
        g_object_unref(layout);
    }
}

int64_t Edit::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::set_cursor: break;
        case win::msg::text_changed: {
            // Text set from outside: the caret goes to its start.
            EditState& s = state_of(window);
            if (!s.editing) {
                s.anchor = s.caret = 0;
                s.scroll = 0;
                place_caret(window);
            }
            break;
        }
        case win::msg::set_focus: {
            create_caret(window, 1, line_height(window));
            place_caret(window);
            show_caret(true);
            notify_parent(window, notify::set_focus);
            return 0;
        }
        case win::msg::key_down: on_key(window, m); return 0;
        case win::msg::character: on_character(window, uint32_t(m.a)); return 0;
        case controls::msg::style_changed: place_caret(window); break;
        case controls::msg::set_password_char:
            state_of(window).password = uint32_t(m.a);
            place_caret(window);
            return 0;
        case controls::msg::get_password_char: return state_of(window).password;
        default: {
            int64_t result;
            if (editing_message(window, m, editor, &result)) return result;
            break;
        }
    }
    return default_procedure(window, m);
}

// One class, two controls: the style tells one line from many.
int64_t edit_procedure(WindowId window, const Message& m) {
    if (control_style_of(window) & edit_style::multi_line) return area_procedure(window, m);
    return control_procedure<Edit>(window, m);
}

}  // namespace
}  // namespace edit_control

void register_edit() { register_control<edit_control::Edit>(edit_control::edit_procedure); }

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace edit_control = detail::edit_control;

void set_cue(WindowId edit, const std::string& text) {
    if (!is_window(edit)) return;
    edit_control::state_of(edit).cue = text;
    invalidate(edit);
}

}  // namespace vum::win::controls
