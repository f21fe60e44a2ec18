#include "view/windows/dpi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/window-system/input-routing.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"

namespace vum::view::gui {

namespace {

DpiState& dpi() { return part_of(backend_state().dpi); }

int64_t overlap(const win::Rect& a, const win::Rect& b) {
    int64_t w = int64_t(std::min(a.right(), b.right())) - std::max(a.x, b.x);
    int64_t h = int64_t(std::min(a.bottom(), b.bottom())) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

int64_t distance_squared(const win::Rect& area, win::Point p) {
    int64_t dx = p.x < area.x ? area.x - p.x : p.x >= area.right() ? p.x - area.right() + 1 : 0;
    int64_t dy = p.y < area.y ? area.y - p.y : p.y >= area.bottom() ? p.y - area.bottom() + 1 : 0;
    return dx * dx + dy * dy;
}

// The monitor with the most of the rectangle, else the one nearest its
// centre; null without monitors.
const win::Monitor* monitor_for(const std::vector<win::Monitor>& monitors, const win::Rect& area) {
    const win::Monitor* best = nullptr;
    int64_t best_overlap = 0;
    for (const auto& m : monitors) {
        int64_t o = overlap(m.area, area);
        if (o > best_overlap) best = &m, best_overlap = o;
    }
    if (best) return best;
    win::Point centre{area.x + area.width / 2, area.y + area.height / 2};
    int64_t best_distance = INT64_MAX;
    for (const auto& m : monitors) {
        int64_t d = distance_squared(m.area, centre);
        if (d < best_distance) best = &m, best_distance = d;
    }
    return best;
}

// Truncated toward zero into the int32 range; NaN gives 0. Sizes come from
// scripts, so any double can arrive.
int32_t truncated(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// A screen coordinate or extent of a face's rectangle, kept within what a
// rectangle's right and bottom edges can be summed to: a face far off
// every monitor is still nearest one of them.
int32_t screen_extent(double v) {
    constexpr int32_t limit = 1 << 29;
    return std::clamp(truncated(v), -limit, limit);
}

}  // namespace

const DpiState& dpi_state() { return dpi(); }

void set_dpi(int32_t d) {
    if (d < 1) d = 96;
    dpi().dpi_x = dpi().dpi_y = d;
    dpi().dpi = double(d);
    dpi().scale = dpi().dpi / 96.0;
}

int32_t dpi_of_scale(double monitor_scale) {
    if (!(monitor_scale > 0)) return 96;
    return int32_t(std::lround(monitor_scale * 96.0));
}

int32_t dpi_of_screen_rect(const win::Rect& area) {
    if (!win::running()) return 96;
    const win::Monitor* m = monitor_for(win::driver().monitor_list(), area);
    return m ? dpi_of_scale(m->scale) : 96;
}

int32_t cursor_dpi() {
    if (!win::running()) return 96;
    win::Point p = win::driver().pointer_position();
    return dpi_of_screen_rect({p.x, p.y, 1, 1});
}

int32_t window_dpi(win::WindowId window) {
    // Asked twice for each window made (for its parent's scope, then for
    // itself): the window's life and its top-level's place in one walk.
    win::Rect top;
    if (!win::live_top_level_rect(window, &top)) return dpi().dpi_x;
    return dpi_of_screen_rect(top);
}

uint32_t window_monitor_id(win::WindowId window) {
    win::Rect top;
    if (!win::running() || !win::live_top_level_rect(window, &top)) return 0;
    const win::Monitor* m = monitor_for(win::driver().monitor_list(), top);
    return m ? m->id : 0;
}

void set_dpi_of(win::WindowId window) { set_dpi(window_dpi(window)); }

int32_t push_dpi(win::WindowId window) {
    int32_t saved = dpi().dpi_x;
    dpi().depth += 1;
    if (window != win::no_window) set_dpi_of(window);
    return saved;
}

void pop_dpi(int32_t saved) {
    if (dpi().depth > 0) dpi().depth -= 1;
    if (saved == dpi().dpi_x) return;
    if (dpi().depth == 0 && win::running()) {
        win::WindowId active = win::input::active();
        if (active != win::no_window && win::is_visible(active)) {
            set_dpi_of(active);
            return;
        }
    }
    set_dpi(saved);
}

int32_t dpi_for_rect(double x, double y, double width, double height) {
    int32_t d = dpi().dpi_x;
    win::Point at = desktop_pixels(x, y);
    for (int round = 0; round < 4; ++round) {
        double s = d / 96.0;
        win::Rect area{at.x, at.y, std::max(1, screen_extent(width * s)), std::max(1, screen_extent(height * s))};
        int32_t next = dpi_of_screen_rect(area);
        if (next == d) break;
        d = next;
    }
    return d;
}

int32_t to_pixels(double logical) { return truncated(logical * dpi().scale); }

namespace {

// A monitor's area in desktop units: its origin kept, its size divided by
// its scale.
win::Rect logical_area(const win::Monitor& m) {
    double s = m.scale > 0 ? m.scale : 1.0;
    return {m.area.x, m.area.y, std::max(1, truncated(m.area.width / s)), std::max(1, truncated(m.area.height / s))};
}

// The monitor whose area (in desktop units, or in pixels) holds the point,
// else the nearest.
const win::Monitor* monitor_at(const std::vector<win::Monitor>& monitors, double x, double y, bool logical) {
    const win::Monitor* best = nullptr;
    double best_distance = 0;
    for (const auto& m : monitors) {
        win::Rect a = logical ? logical_area(m) : m.area;
        double dx = x < a.x ? a.x - x : x >= a.right() ? x - a.right() + 1 : 0;
        double dy = y < a.y ? a.y - y : y >= a.bottom() ? y - a.bottom() + 1 : 0;
        double d = dx * dx + dy * dy;
        if (!best || d < best_distance) best = &m, best_distance = d;
    }
    return best;
}

}  // namespace

win::Point desktop_pixels(double x, double y) {
    const win::Monitor* m = win::running() ? monitor_at(win::driver().monitor_list(), x, y, true) : nullptr;
    if (!m || !(m->scale > 0)) return {to_pixels(x), to_pixels(y)};
    return {screen_extent(m->area.x + (x - m->area.x) * m->scale),
            screen_extent(m->area.y + (y - m->area.y) * m->scale)};
}

void desktop_logical(win::Point p, double* x, double* y) {
    const win::Monitor* m = win::running() ? monitor_at(win::driver().monitor_list(), p.x, p.y, false) : nullptr;
    double s = m && m->scale > 0 ? m->scale : scale();
    double ox = m ? m->area.x : 0, oy = m ? m->area.y : 0;
    *x = ox + (p.x - ox) / s;
    *y = oy + (p.y - oy) / s;
}

double corner_monitor_scale(win::WindowId window) {
    std::vector<win::Monitor> monitors = win::driver().monitors();
    if (monitors.empty()) return 1.0;
    if (win::is_window(window)) {
        win::Rect r = win::rect_of(win::top_level_of(window));
        for (const win::Monitor& m : monitors)
            if (r.x >= m.area.x && r.x < m.area.x + m.area.width && r.y >= m.area.y &&
                r.y < m.area.y + m.area.height)
                return m.scale;
    }
    return monitors.front().scale;
}

}  // namespace vum::view::gui
