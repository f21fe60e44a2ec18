// ComboBox: a drop-down list, or an editable drop-down whose text is an
// edit inside it. Its list opens as a popup top-level below it (never
// focused: keys stay with the combo, or with its edit, which hands the
// list's keys on to it) and closes on a pick, a click outside it, Escape,
// which leaves the selection as it was, or the focus leaving the combo
// (the window deactivated by a click on the desktop or in another
// program). While the list is open the combo holds the mouse capture, so
// that a click anywhere comes here first; one that lands outside the
// combo closes the list and goes on to what it landed on. A pick by the
// user is told to the parent as a selection notification; an edited text
// as the list-lost-focus code 5, the combo's own text kept equal to the
// edit's.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace combo_box {
namespace {

constexpr const char* popup_class = "ComboLBox";
constexpr int32_t arrow_units = 17;  // the arrow's width at scale 1.0
constexpr int32_t visible_items = 8;
constexpr uint64_t edit_text_changed = 5;

struct ComboState : ItemList, ControlState {
    int32_t hot = -1;  // the item under the pointer or keys while open
    int32_t top = 0;   // the first item the open list shows
    WindowId popup = no_window;
    WindowId edit = no_window;
    Procedure edit_procedure = nullptr;  // the edit's own, behind the combo's
    bool syncing = false;
};

// The open list's window knows its combo until the combo closes it.
struct PopupState : ControlState {
    WindowId combo = no_window;
};

ComboState& state_of(WindowId window) { return control_state<ComboState>(window); }

// The arrow grows with the scale, as the box and its text do.
int32_t arrow_width(WindowId window) {
    return std::max(1, int32_t(std::lround(arrow_units * look_of(window).scale)));
}

// Where the editable one's edit lies: the box inside its border, left of the arrow.
Rect edit_rect(WindowId window) {
    Rect area = client_rect(window);
    return {1, 1, std::max(1, area.width - arrow_width(window) - 1), std::max(1, area.height - 2)};
}

bool editable(WindowId window) { return (control_style_of(window) & combo_style::kind_mask) == combo_style::drop_down; }

int32_t item_height(WindowId window) {
    PangoLayout* layout = make_layout(window, "Xg", false, 0);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return std::max(1, h + 2);
}

void close_list(WindowId window) {
    ComboState& s = state_of(window);
    if (s.popup == no_window) return;
    WindowId popup = s.popup;
    s.popup = no_window;
    if (PopupState* p = find_control_state<PopupState>(popup)) p->combo = no_window;
    if (input::capture() == window) input::release_capture();
    if (is_window(popup)) destroy_window(popup);
    invalidate(window);
}

void open_list(WindowId window) {
    ComboState& s = state_of(window);
    if (s.popup != no_window || !is_window(window)) return;
    Rect area = client_rect(window);
    int32_t rows = std::clamp(s.count(), 1, visible_items);
    Point at = to_screen(window, {0, area.height});
    WindowId popup = create_window(CreateParams{
        .class_name = popup_class,
        .text = "",
        .style = style::popup,
        .rect = {at.x, at.y, area.width, rows * item_height(window) + 2},
        .parent = no_window,
        .owner = top_level_of(window),
        .visible = true,
    });
    if (popup == no_window) return;
    s.popup = popup;
    s.hot = s.selected;
    // The selected item shows in the list it opens, last in it when lower.
    s.top = std::clamp(s.selected - visible_items + 1, 0, std::max(0, s.count() - visible_items));
    control_state<PopupState>(popup).combo = window;
    input::set_capture(window);
    invalidate(window);
}

void set_edit_text(WindowId window, const std::string& text) {
    ComboState& s = state_of(window);
    s.syncing = true;
    if (s.edit != no_window && is_window(s.edit)) set_text(s.edit, text);
    if (text_of(window) != text) set_text(window, text);
    s.syncing = false;
}

void pick(WindowId window, int32_t index) {
    ComboState& s = state_of(window);
    if (!s.holds(index)) return;
    bool changed = index != s.selected;
    s.selected = index;
    set_edit_text(window, s.items[size_t(index)]);
    invalidate(window);
    if (changed) notify_parent(window, notify::selection_changed);
}

struct ComboBox {
    static constexpr const char* name = combo_box_class;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
    static void destroyed(WindowId window) { close_list(window); }
    static void resized(WindowId window);
};

// The open list, a top-level of its own.
struct ComboPopup {
    static constexpr const char* name = popup_class;
    static void paint(WindowId popup, cairo_t* cr);
    static int64_t message(WindowId popup, const Message& m) { return default_procedure(popup, m); }
};

void ComboBox::paint(WindowId window, cairo_t* cr) {
    ComboState& s = state_of(window);
    Rect area = client_rect(window);
    Look look = look_of(window);
    bool enabled = is_enabled(window), focused = input::focus() == window;
    uint32_t face = editable(window) ? window_colour : 0xFFE1E1E1;
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, face));
    frame_rect(cr, 0, 0, area.width, area.height, s.popup != no_window ? 0xFF0078D7 : 0xFFADADAD);
    // The arrow.
    int32_t arrow = arrow_width(window);
    double k = look.scale > 0 ? look.scale : 1.0;
    double cx = area.width - arrow / 2.0, cy = area.height / 2.0;
    set_source(cr, enabled ? 0xFF606060 : 0xFFB0B0B0);
    cairo_move_to(cr, cx - 4 * k, cy - 2 * k);
    cairo_line_to(cr, cx + 4 * k, cy - 2 * k);
    cairo_line_to(cr, cx, cy + 2 * k);
    cairo_close_path(cr);
    cairo_fill(cr);
    if (!editable(window) && s.holds(s.selected)) {
        PangoLayout* layout = make_layout(window, s.items[size_t(s.selected)], false, 0);
        int32_t w, h;
        layout_size(layout, &w, &h);
        cairo_rectangle(cr, 1, 1, std::max(0, area.width - arrow - 1), area.height - 2);
        cairo_clip(cr);
        draw_layout(cr, layout, 4, (area.height - h) / 2.0,
                    enabled ? or_theme(look.text_colour, text_colour) : grey_text_colour);
        g_object_unref(layout);
        if (focused) focus_rect(cr, 2, 2, area.width - arrow - 3, area.height - 4);
    }
}

void ComboPopup::paint(WindowId popup, cairo_t* cr) {
    const PopupState* p = find_control_state<PopupState>(popup);
    if (!p || p->combo == no_window) return;
    WindowId combo = p->combo;
    ComboState& s = state_of(combo);
    Rect area = client_rect(popup);
    Look look = look_of(combo);
    fill_rect(cr, 0, 0, area.width, area.height, window_colour);
    frame_rect(cr, 0, 0, area.width, area.height, 0xFF646464);
    int32_t h = item_height(combo);
    for (int32_t i = s.top; i < s.count() && i < s.top + visible_items; i++) {
        double y = 1 + (i - s.top) * h;
        bool hot = i == s.hot;
        if (hot) fill_rect(cr, 1, y, area.width - 2, h, 0xFF0078D7);
        PangoLayout* layout = make_layout(combo, s.items[size_t(i)], false, 0);
        draw_layout(cr, layout, 4, y + 1, hot ? 0xFFFFFFFF : or_theme(look.text_colour, text_colour));
        g_object_unref(layout);
    }
}

// The item of the open list under a point of the combo, or -1.
int32_t item_at(WindowId window, Point point) {
    ComboState& s = state_of(window);
    if (s.popup == no_window) return -1;
    Point p = from_screen(s.popup, to_screen(window, point));
    Rect area = client_rect(s.popup);
    if (p.x < 0 || p.y < 1 || p.x >= area.width || p.y >= area.height - 1) return -1;
    int32_t i = s.top + (p.y - 1) / item_height(window);
    return i < s.count() ? i : -1;
}

bool in_popup(WindowId window, Point point) {
    ComboState& s = state_of(window);
    if (s.popup == no_window) return false;
    Point p = from_screen(s.popup, to_screen(window, point));
    Rect area = client_rect(s.popup);
    return p.x >= 0 && p.y >= 0 && p.x < area.width && p.y < area.height;
}

void on_key(WindowId window, const Message& m) {
    ComboState& s = state_of(window);
    int32_t n = s.count();
    bool open = s.popup != no_window;
    int32_t at = open ? s.hot : s.selected;
    int32_t to = at;
    switch (uint32_t(m.a)) {
        case key::escape: close_list(window); return;
        case key::enter:
            if (open) {
                int32_t hot = s.hot;
                close_list(window);
                pick(window, hot);
            }
            return;
        case key::up: to = std::max(0, at - 1); break;
        case key::down:
            if (m.modifiers & modifier::alt) {
                open ? close_list(window) : open_list(window);
                return;
            }
            to = std::min(n - 1, at + 1);
            break;
        case key::home: to = 0; break;
        case key::end: to = n - 1; break;
        // A page: the rows the open list shows, the one kept in sight.
        case key::page_up: to = std::max(0, at - (visible_items - 1)); break;
        case key::page_down: to = std::min(n - 1, std::max(at, 0) + visible_items - 1); break;
        default: return;
    }
    if (n == 0) return;
    if (open) {
        s.hot = to;
        // The item the keys reach stays in sight.
        if (to < s.top) s.top = to;
        if (to >= s.top + visible_items) s.top = to - visible_items + 1;
        invalidate(s.popup);
    } else {
        pick(window, to);
    }
}

// The keys that work the list reach the combo from its edit while the
// list is open, and Alt+Down opens it from there too.
bool list_key(const Message& m, bool open) {
    if (m.kind != win::msg::key_down) return false;
    if (uint32_t(m.a) == key::down && (m.modifiers & modifier::alt)) return true;
    if (!open) return false;
    switch (uint32_t(m.a)) {
        case key::escape:
        case key::enter:
        case key::up:
        case key::down:
        case key::home:
        case key::end:
        case key::page_up:
        case key::page_down: return true;
        default: return false;
    }
}

int64_t edit_procedure(WindowId edit, const Message& m) {
    WindowId combo = parent_of(edit);
    ComboState* s = find_control_state<ComboState>(combo);
    Procedure own = s && s->edit_procedure ? s->edit_procedure : nullptr;
    if (!own)
        if (const WindowClass* c = class_of(edit)) own = c->procedure;
    if (s && list_key(m, s->popup != no_window)) {
        on_key(combo, m);
        return 0;
    }
    return own ? own(edit, m) : default_procedure(edit, m);
}

int64_t edit_parent_hook(WindowId window, const Message& m) {
    // The edit inside tells its combo; the combo tells its own parent.
    ComboState& s = state_of(window);
    if (m.b == int64_t(s.edit) && m.a == notify::kill_focus) close_list(window);
    if (m.b == int64_t(s.edit) && m.a == notify::changed && !s.syncing) {
        s.syncing = true;
        set_text(window, text_of(s.edit));
        s.syncing = false;
        notify_parent(window, edit_text_changed);
    }
    return 0;
}

void ComboBox::resized(WindowId window) {
    ComboState& s = state_of(window);
    if (s.edit != no_window) move_window(s.edit, edit_rect(window));
    close_list(window);
    invalidate(window);
}

int64_t ComboBox::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::created:
            if (editable(window)) {
                state_of(window).edit = create_window(CreateParams{
                    .class_name = edit_class,
                    .text = text_of(window),
                    .style = style::child,
                    .rect = edit_rect(window),
                    .parent = window,
                    .visible = true,
                    .control_style = edit_style::auto_hscroll,
                });
                ComboState& s = state_of(window);
                if (s.edit != no_window) s.edit_procedure = set_procedure(s.edit, edit_procedure);
            }
            break;
        case win::msg::command: return edit_parent_hook(window, m);
        case controls::msg::font_changed: {
            // A look for another scale: the arrow's width, so the edit's.
            ComboState& s = state_of(window);
            if (s.edit != no_window) move_window(s.edit, edit_rect(window));
            invalidate(window);
            break;
        }
        case win::msg::text_changed: {
            ComboState& s = state_of(window);
            if (!s.syncing) set_edit_text(window, text_of(window));
            break;
        }
        case win::msg::set_focus: {
            ComboState& s = state_of(window);
            if (s.edit != no_window) input::set_focus(s.edit);
            invalidate(window);
            return 0;
        }
        case win::msg::kill_focus:
            close_list(window);
            invalidate(window);
            return 0;
        case win::msg::capture_lost: close_list(window); break;
        case win::msg::button_down: {
            if (m.a != button::left) break;
            ComboState& s = state_of(window);
            if (s.popup != no_window) {
                int32_t i = item_at(window, m.point);
                if (in_popup(window, m.point) && i < 0) return 0;
                Rect area = client_rect(window);
                bool on_combo = m.point.x >= 0 && m.point.y >= 0 && m.point.x < area.width && m.point.y < area.height;
                close_list(window);
                if (i >= 0) pick(window, i);
                else if (!on_combo) input::repeat_press();
                return 0;
            }
            if (input::focus() != window && (s.edit == no_window || input::focus() != s.edit)) input::set_focus(window);
            Rect area = client_rect(window);
            if (!editable(window) || m.point.x >= area.width - arrow_width(window)) open_list(window);
            return 0;
        }
        case win::msg::mouse_move: {
            ComboState& s = state_of(window);
            int32_t i = item_at(window, m.point);
            if (s.popup != no_window && i >= 0 && i != s.hot) s.hot = i, invalidate(s.popup);
            break;
        }
        case win::msg::key_down: on_key(window, m); return 0;
        case win::msg::wheel: {
            // The open list scrolls under the wheel, three items a notch.
            ComboState& s = state_of(window);
            if (s.popup == no_window || m.a == 1) break;
            int32_t top = std::clamp(s.top - int32_t(m.b) / 40, 0, std::max(0, s.count() - visible_items));
            if (top != s.top) s.top = top, invalidate(s.popup);
            return 0;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace combo_box

void register_combo_box() {
    register_control<combo_box::ComboBox>();
    register_control<combo_box::ComboPopup>();
}

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace combo_box = detail::combo_box;

void combo_reset(WindowId combo) {
    if (!is_window(combo)) return;
    combo_box::close_list(combo);
    combo_box::state_of(combo).clear();
    invalidate(combo);
}

int32_t combo_insert(WindowId combo, int32_t index, const std::string& text) {
    if (!is_window(combo)) return -1;
    int32_t at = combo_box::state_of(combo).insert(index, text);
    invalidate(combo);
    return at;
}

void combo_append(WindowId combo, std::vector<std::string> texts) {
    if (!is_window(combo) || texts.empty()) return;
    combo_box::state_of(combo).append(std::move(texts));
    invalidate(combo);
}

void combo_delete(WindowId combo, int32_t index) {
    if (is_window(combo) && combo_box::state_of(combo).erase(index)) invalidate(combo);
}

int32_t combo_count(WindowId combo) { return is_window(combo) ? combo_box::state_of(combo).count() : 0; }

std::string combo_item(WindowId combo, int32_t index) {
    return is_window(combo) ? combo_box::state_of(combo).item(index) : "";
}

void combo_select(WindowId combo, int32_t index) {
    if (!is_window(combo)) return;
    auto& s = combo_box::state_of(combo);
    s.select(index);
    if (s.selected >= 0) combo_box::set_edit_text(combo, s.items[size_t(s.selected)]);
    invalidate(combo);
}

int32_t combo_selection(WindowId combo) { return is_window(combo) ? combo_box::state_of(combo).selected : -1; }

WindowId combo_popup(WindowId combo) { return is_window(combo) ? combo_box::state_of(combo).popup : no_window; }

}  // namespace vum::win::controls
