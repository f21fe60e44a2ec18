// ListBox: a column of text items with one selected, scrolled a whole item
// at a time with the window's own vertical scroll bar (shown only while
// the items do not fit) and sideways up to the horizontal extent. The
// keyboard moves the selection: arrows, Page Up/Down, Home, End and an
// item's first letter. Every change the user makes is told to the parent
// as a selection notification; changes made from outside are not.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace list_box {
namespace {

// Keeps a list box's items, selection and scroll offsets in per-window state, and draws, scrolls
// and selects from that state. Changes to items, size, extent or scroll end in update_bars, which
// adds or drops the vertical bar as the items overflow, clamps top and shift into range and
// repaints. Selection by arrow and page keys, mouse clicks and first letters goes through pick,
// which clamps the index, scrolls it into view and notifies the parent only when the selection
// moved. The list_ functions outside change the state directly and call update_bars without
// notifying. Vertical positions are item indices; sideways ones are pixels.
struct ListState : ItemList, ControlState {
    int32_t top = 0;      // the first item shown
    int32_t extent = 0;   // the pixel width the items may scroll across
    int32_t shift = 0;    // pixels scrolled off the left
    // Counts list_reset calls, read back only by list_resets.
    int32_t resets = 0;
};

ListState& state_of(WindowId window) { return control_state<ListState>(window); }

constexpr int32_t edge = 1;
constexpr int32_t padding = 2;

// A row is one sample line's height plus a pixel, at least 1, so the divisions by it below never
// divide by zero.
int32_t item_height(WindowId window) {
    PangoLayout* layout = make_layout(window, "Xg", false, 0);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return std::max(1, h + 1);
}

// Whole rows between the top and bottom edge, at least 1; a client height of 100 with rows of 17
// gives (100 - 2) / 17 = 5.
int32_t rows_shown(WindowId window) {
    return std::max(1, (client_rect(window).height - 2 * edge) / item_height(window));
}

int32_t count(WindowId window) { return state_of(window).count(); }

// The scroll bars follow the items: the vertical one exists only while
// they overflow, its page a screenful.
void update_bars(WindowId window) {
    ListState& s = state_of(window);
    int32_t rows = rows_shown(window), n = count(window);
    bool overflow = n > rows;
    uint32_t style = style_of(window);
    bool had = style & style::vertical_scroll;
    if (overflow != had) {
        set_style(window, overflow ? style | style::vertical_scroll : style & ~uint32_t(style::vertical_scroll));
        // Rows are measured again once the style changes, since they rest on the client rect.
        rows = rows_shown(window);
    }
    // Top stays where the last screenful is full: 10 items in 4 rows allow top 0 to 6, and items
    // that fit force 0.
    s.top = std::clamp(s.top, 0, std::max(0, n - rows));
    // Range 0..n-1 with a page of rows, so with 10 items and 4 rows the thumb ends at 6.
    if (overflow) set_scroll_state(window, true, {0, n - 1, rows, s.top});
    int32_t room = client_rect(window).width - 2 * edge;
    // An extent of 300 with 198 pixels of room allows a shift of 0 to 102; an extent no wider than
    // the room forces 0.
    s.shift = std::clamp(s.shift, 0, std::max(0, s.extent - room));
    // The horizontal bar is only updated when the style already has it; it is never added or
    // removed here.
    if (style_of(window) & style::horizontal_scroll)
        set_scroll_state(window, false, {0, std::max(0, s.extent - 1), std::max(1, room), s.shift});
    invalidate(window);
}

// Moves top the least needed to show the index, neither clamping nor repainting, so callers follow
// with update_bars; top 0, 4 rows and index 6 give top 3. A negative index, no selection, leaves
// top alone.
void make_visible(WindowId window, int32_t index) {
    ListState& s = state_of(window);
    if (index < 0) return;
    int32_t rows = rows_shown(window);
    if (index < s.top) s.top = index;
    else if (index >= s.top + rows) s.top = index - rows + 1;
}

// The user picked an item: shown, and the parent told when it changed.
void pick(WindowId window, int32_t index) {
    ListState& s = state_of(window);
    if (s.items.empty()) return;
    // Overshooting moves such as Page Down past the end land on the last item.
    index = std::clamp(index, 0, count(window) - 1);
    make_visible(window, index);
    // Picking the already selected item repaints but tells nobody.
    bool changed = index != s.selected;
    s.selected = index;
    update_bars(window);
    if (changed) notify_parent(window, notify::selection_changed);
}

struct ListBox {
    static constexpr const char* name = list_box_class;
    static constexpr uint32_t class_style = class_style::double_clicks;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
    static void enabled(WindowId window) { update_bars(window); }
    static void resized(WindowId window) { update_bars(window); }
};

void ListBox::paint(WindowId window, cairo_t* cr) {
    ListState& s = state_of(window);
    Rect area = client_rect(window);
    Look look = look_of(window);
    bool enabled = is_enabled(window), focused = input::focus() == window;
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, window_colour));
    frame_rect(cr, 0, 0, area.width, area.height, 0xFF828790);
    cairo_rectangle(cr, edge, edge, area.width - 2 * edge, area.height - 2 * edge);
    cairo_clip(cr);
    // One extra row so a partly visible row at the bottom is drawn; the clip cuts it at the edge.
    int32_t h = item_height(window), rows = rows_shown(window) + 1;
    uint32_t colour = enabled ? or_theme(look.text_colour, text_colour) : grey_text_colour;
    for (int32_t i = s.top, row = 0; i < count(window) && row < rows; i++, row++) {
        double y = edge + row * h;
        bool chosen = i == s.selected;
        if (chosen) fill_rect(cr, edge, y, area.width - 2 * edge, h, focused ? 0xFF0078D7 : 0xFFCDE8FF);
        PangoLayout* layout = make_layout(window, s.items[size_t(i)], false, 0);
        draw_layout(cr, layout, edge + padding - s.shift, y, chosen && focused ? 0xFFFFFFFF : colour);
        g_object_unref(layout);
        if (chosen && focused) focus_rect(cr, edge, y, area.width - 2 * edge, h);
    }
}

int32_t first_letter_match(WindowId window, uint32_t c) {
    ListState& s = state_of(window);
    int32_t n = count(window);
    // Only ASCII letters match; anything else or an empty list gives -1.
    if (c >= 0x80 || !n) return -1;
    int lower = std::tolower(int(c));
    for (int32_t k = 1; k <= n; k++) {
        // The search starts after the selection and wraps, so the same letter typed again walks
        // through the matching items: with 5 items and item 3 selected it tries 4, 0, 1, 2, then 3
        // itself. With no selection it starts at item 0.
        int32_t i = (std::max(s.selected, -1) + k + n) % n;
        const std::string& t = s.items[size_t(i)];
        if (!t.empty() && std::tolower(static_cast<unsigned char>(t[0])) == lower) return i;
    }
    return -1;
}

void on_key(WindowId window, const Message& m) {
    ListState& s = state_of(window);
    int32_t rows = rows_shown(window), at = s.selected;
    switch (uint32_t(m.a)) {
        // A selection of -1 means none: Up and Page Up then go to item 0, and Down reaches 0 as -1
        // + 1.
        case key::up: pick(window, at < 0 ? 0 : at - 1); break;
        case key::down: pick(window, at + 1); break;
        // A page moves rows - 1, at least 1, so one row stays in view; with 5 rows Page Down from
        // 2 lands on 6.
        case key::page_up: pick(window, at < 0 ? 0 : at - std::max(1, rows - 1)); break;
        case key::page_down: pick(window, std::max(at, 0) + std::max(1, rows - 1)); break;
        case key::home: pick(window, 0); break;
        case key::end: pick(window, count(window) - 1); break;
        // Sideways keys scroll 8 pixels; update_bars clamps the result.
        case key::left: s.shift -= 8, update_bars(window); break;
        case key::right: s.shift += 8, update_bars(window); break;
        default: break;
    }
}

void on_scroll(WindowId window, const Message& m) {
    ListState& s = state_of(window);
    bool vertical = m.a & scroll::vertical;
    // Moves top itself or shift itself: vertical steps are an item or a screenful of rows,
    // sideways ones 8 pixels or half the width.
    int32_t& pos = vertical ? s.top : s.shift;
    int32_t line = vertical ? 1 : 8, page = vertical ? rows_shown(window) : client_rect(window).width / 2;
    switch (m.a & 0xFF) {
        case scroll::line_up: pos -= line; break;
        case scroll::line_down: pos += line; break;
        case scroll::page_up: pos -= page; break;
        case scroll::page_down: pos += page; break;
        case scroll::position:
        // Position and track take m.b as the absolute offset; unknown actions return before any
        // repaint.
        case scroll::track: pos = int32_t(m.b); break;
        default: return;
    }
    update_bars(window);
}

int64_t ListBox::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::set_focus:
        // Focus changes only repaint, since the selected row's colour and focus rectangle depend
        // on focus.
        case win::msg::kill_focus: invalidate(window); return 0;
        case win::msg::button_down:
        case win::msg::button_double: {
            if (m.a != button::left) break;
            if (input::focus() != window) input::set_focus(window);
            // The window is checked again after focus moves, before its state is read.
            if (!is_window(window)) return 0;
            int32_t row = (m.point.y - edge) / item_height(window);
            int32_t index = state_of(window).top + row;
            // Integer division truncates toward zero, so y values above the edge would count as
            // row 0; they are rejected here. A y of 40 with rows of 17 gives row 2.
            if (m.point.y >= edge && index < count(window)) pick(window, index);
            return 0;
        }
        case win::msg::wheel:
            // A positive delta scrolls up, 40 units an item: 120 moves top up 3.
            state_of(window).top -= int32_t(m.b) / 40;
            update_bars(window);
            return 0;
        case win::msg::scroll: on_scroll(window, m); return 0;
        case win::msg::key_down: on_key(window, m); return 0;
        case win::msg::character: {
            int32_t i = first_letter_match(window, uint32_t(m.a));
            if (i >= 0) pick(window, i);
            return 0;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace list_box

void register_list_box() { register_control<list_box::ListBox>(); }

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace list_box = detail::list_box;

// Clears the items and top, counts the reset and keeps the shift and extent.
void list_reset(WindowId list) {
    if (!is_window(list)) return;
    auto& s = list_box::state_of(list);
    s.clear();
    s.top = 0;
    s.resets++;
    list_box::update_bars(list);
}

int32_t list_insert(WindowId list, int32_t index, const std::string& text) {
    if (!is_window(list)) return -1;
    int32_t at = list_box::state_of(list).insert(index, text);
    list_box::update_bars(list);
    return at;
}

void list_append(WindowId list, std::vector<std::string> texts) {
    if (!is_window(list) || texts.empty()) return;
    list_box::state_of(list).append(std::move(texts));
    list_box::update_bars(list);
}

void list_delete(WindowId list, int32_t index) {
    // The bars are updated only when erase reports that an item went.
    if (is_window(list) && list_box::state_of(list).erase(index)) list_box::update_bars(list);
}

int32_t list_count(WindowId list) { return is_window(list) ? list_box::count(list) : 0; }

std::string list_item(WindowId list, int32_t index) {
    return is_window(list) ? list_box::state_of(list).item(index) : "";
}

// Changes made from outside send no selection notification.
void list_select(WindowId list, int32_t index) {
    if (!is_window(list)) return;
    auto& s = list_box::state_of(list);
    s.select(index);
    // Shows the selection as stored after select, not the index asked for.
    list_box::make_visible(list, s.selected);
    list_box::update_bars(list);
}

int32_t list_selection(WindowId list) { return is_window(list) ? list_box::state_of(list).selected : -1; }

void list_set_extent(WindowId list, int32_t pixels) {
    if (!is_window(list)) return;
    list_box::state_of(list).extent = std::max(0, pixels);
    list_box::update_bars(list);
}

int32_t list_extent(WindowId list) { return is_window(list) ? list_box::state_of(list).extent : 0; }

int32_t list_resets(WindowId list) { return is_window(list) ? list_box::state_of(list).resets : 0; }

int32_t list_top(WindowId list) { return is_window(list) ? list_box::state_of(list).top : 0; }

int32_t list_item_at(WindowId list, Point screen) {
    // Checked before state_of, so a window without list state answers -1.
    if (!is_window(list) || !detail::find_control_state<list_box::ListState>(list)) return -1;  // no list box: no items
    Point p = from_screen(list, screen);
    Rect area = client_rect(list);
    // Points on the top or bottom edge or outside the client area give -1; x is tested but the
    // shift does not enter the row found.
    if (p.x < 0 || p.x >= area.width || p.y < list_box::edge || p.y >= area.height - list_box::edge) return -1;
    int32_t index = list_box::state_of(list).top + (p.y - list_box::edge) / list_box::item_height(list);
    return index < list_box::count(list) ? index : -1;
}

int32_t text_width(WindowId control, const std::string& text) {
    // The same layout call the items are painted with, so the width measures an item as drawn.
    PangoLayout* layout = detail::make_layout(control, text, false, 0);
    int32_t w, h;
    detail::layout_size(layout, &w, &h);
    g_object_unref(layout);
    return w;
}

}  // namespace vum::win::controls
