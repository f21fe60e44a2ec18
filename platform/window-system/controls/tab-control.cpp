// SysTabControl32: a row of tabs along the top over a framed display area.
// A click on another tab first asks the parent (`command` tab_changing;
// an answer other than 0 keeps the current tab), then selects it and tells
// the parent (tab_changed). Selections made from outside are silent, and
// so is the first tab's becoming current when an empty control gets one.
// The display area it reports is inset so that pages placed the way faces
// place them (moved 3 left and 1 up, 4 wider and 3 taller) fill the inside
// of the frame exactly.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <vector>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace tab_control {
namespace {

struct TabState : ControlState {
    std::vector<std::string> labels;
    int32_t current = -1;
};

TabState& state_of(WindowId window) { return control_state<TabState>(window); }

constexpr int32_t tab_padding = 6;

int32_t band_height(WindowId window) {
    PangoLayout* layout = make_layout(window, "Xg", false, 0);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return h + 6;
}

// Each tab's left edge and width.
std::vector<std::pair<int32_t, int32_t>> tab_spans(WindowId window) {
    std::vector<std::pair<int32_t, int32_t>> spans;
    int32_t x = 2;
    for (const std::string& label : state_of(window).labels) {
        PangoLayout* layout = make_layout(window, label, false, 0);
        int32_t w, h;
        layout_size(layout, &w, &h);
        g_object_unref(layout);
        spans.push_back({x, w + 2 * tab_padding});
        x += w + 2 * tab_padding;
    }
    return spans;
}

struct TabControl {
    static constexpr const char* name = tab_control_class;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
};

void TabControl::paint(WindowId window, cairo_t* cr) {
    TabState& s = state_of(window);
    Rect area = client_rect(window);
    Look look = look_of(window);
    uint32_t ink = is_enabled(window) ? or_theme(look.text_colour, text_colour) : grey_text_colour;
    int32_t band = band_height(window);
    fill_rect(cr, 0, 0, area.width, area.height, button_face_colour);
    fill_rect(cr, 0, band, area.width, area.height - band, or_theme(look.background, window_colour));
    frame_rect(cr, 0, band, area.width, area.height - band, 0xFFD9D9D9);
    auto spans = tab_spans(window);
    for (int32_t i = 0; i < int32_t(spans.size()); i++) {
        auto [x, w] = spans[size_t(i)];
        bool on = i == s.current;
        double top = on ? 0 : 2;
        fill_rect(cr, x, top, w, band - top + (on ? 1 : 0), on ? window_colour : 0xFFF0F0F0);
        set_source(cr, 0xFFD9D9D9);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, x + 0.5, band + (on ? 0.5 : 0));
        cairo_line_to(cr, x + 0.5, top + 0.5);
        cairo_line_to(cr, x + w - 0.5, top + 0.5);
        cairo_line_to(cr, x + w - 0.5, band + (on ? 0.5 : 0));
        cairo_stroke(cr);
        PangoLayout* layout = make_layout(window, s.labels[size_t(i)], false, 0);
        draw_layout(cr, layout, x + tab_padding, top + 2, ink);
        g_object_unref(layout);
    }
}

void user_select(WindowId window, int32_t index) {
    TabState& s = state_of(window);
    if (index == s.current || index < 0 || index >= int32_t(s.labels.size())) return;
    WindowId parent = parent_of(window);
    if (parent != no_window && send(parent, win::msg::command, notify::tab_changing, int64_t(window)) != 0) return;
    if (!is_window(window)) return;
    s.current = index;
    invalidate(window);
    notify_parent(window, notify::tab_changed);
}

int64_t TabControl::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::button_down: {
            if (m.a != button::left) break;
            if (m.point.y >= band_height(window)) break;
            auto spans = tab_spans(window);
            for (int32_t i = 0; i < int32_t(spans.size()); i++)
                if (m.point.x >= spans[size_t(i)].first && m.point.x < spans[size_t(i)].first + spans[size_t(i)].second)
                    user_select(window, i);
            return 0;
        }
        case win::msg::key_down: {
            TabState& s = state_of(window);
            if (m.a == key::left) user_select(window, s.current - 1);
            else if (m.a == key::right) user_select(window, s.current + 1);
            return 0;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace tab_control

void register_tab_control() { register_control<tab_control::TabControl>(); }

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace tab_control = detail::tab_control;

void tab_reset(WindowId tabs) {
    if (!is_window(tabs)) return;
    auto& s = tab_control::state_of(tabs);
    s.labels.clear();
    s.current = -1;
    invalidate(tabs);
}

void tab_insert(WindowId tabs, int32_t index, const std::string& label) {
    if (!is_window(tabs)) return;
    auto& s = tab_control::state_of(tabs);
    int32_t n = int32_t(s.labels.size());
    if (index < 0 || index > n) index = n;
    s.labels.insert(s.labels.begin() + index, label);
    // The first tab of an empty control becomes the current one, silently.
    if (n == 0) s.current = 0;
    else if (s.current >= index) s.current++;
    invalidate(tabs);
}

int32_t tab_count(WindowId tabs) { return is_window(tabs) ? int32_t(tab_control::state_of(tabs).labels.size()) : 0; }

void tab_select(WindowId tabs, int32_t index) {
    if (!is_window(tabs)) return;
    auto& s = tab_control::state_of(tabs);
    s.current = index >= 0 && index < int32_t(s.labels.size()) ? index : -1;
    invalidate(tabs);
}

int32_t tab_selection(WindowId tabs) { return is_window(tabs) ? tab_control::state_of(tabs).current : -1; }

void tab_select_notifying(WindowId tabs, int32_t index) {
    if (is_window(tabs)) tab_control::user_select(tabs, index);
}

Rect tab_display_area(WindowId tabs) {
    if (!is_window(tabs)) return {};
    Rect area = client_rect(tabs);
    int32_t band = tab_control::band_height(tabs);
    // The frame's inside, less what the placement of pages adds back.
    Rect inside{1, band + 1, area.width - 2, area.height - band - 2};
    return {inside.x + 3, inside.y + 1, std::max(0, inside.width - 4), std::max(0, inside.height - 3)};
}

}  // namespace vum::win::controls
