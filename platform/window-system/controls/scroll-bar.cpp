// SCROLLBAR: a scroll bar standing alone, horizontal or vertical, drawn
// like the bars of a window: two arrows, the trough and a thumb sized by
// the page. It never moves itself: a press tells the parent (line or page
// up or down, the thumb tracked and let go, then the end) and the parent
// sets the position it decides on.
#include <cairo.h>

#include <algorithm>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace scroll_bar {
namespace {

struct BarState : ControlState {
    // The range, page and position last given by set_scroll_bar_state. Only that call changes the
    // position.
    ScrollState bar;
    bool held = false;   // the left button went down on it and is held
    bool thumb = false;  // ... on the thumb, which follows the pointer
    int32_t grab = 0;    // where along the thumb it was taken
    int32_t track = 0;   // the position it was dragged to
};

BarState& state_of(WindowId window) { return control_state<BarState>(window); }

bool is_vertical(WindowId window) { return control_style_of(window) & scroll_bar_style::vertical; }

// The bar's parts along its length: the arrows' length, the trough's
// start and length, the thumb's start and length, its travel and steps.
struct Parts {
    int32_t length = 0, arrow = 0, trough = 0, trough_length = 0, thumb = 0, thumb_length = 0, run = 0, steps = 0;
};

// The last position leaves a whole page visible: min 0, max 99, page 10 gives 90. A page of 0
// allows max, and a range smaller than the page allows only min.
int32_t clamp_position(const ScrollState& s, int32_t position) {
    int32_t last = std::max(s.min, s.max - std::max(s.page - 1, 0));
    return std::clamp(position, s.min, last);
}

// Arrows are as long as the bar is broad, up to half its length, and the trough lies between them.
// With no steps, or when disabled, thumb_length stays 0, which paint and press read as nothing to
// scroll.
Parts parts_of(WindowId window, int32_t position) {
    Parts p;
    Rect r = client_rect(window);
    bool vertical = is_vertical(window);
    p.length = vertical ? r.height : r.width;
    int32_t across = vertical ? r.width : r.height;
    p.arrow = std::min(across, p.length / 2);
    p.trough = p.arrow;
    p.trough_length = std::max(0, p.length - 2 * p.arrow);
    const ScrollState& s = state_of(window).bar;
    p.steps = s.max - std::max(s.page - 1, 0) - s.min;
    if (p.steps <= 0 || !is_enabled(window)) return p;
    int64_t range = int64_t(s.max) - s.min + 1;
    // The thumb takes the page's share of the trough, or the bar's breadth when there is no page.
    // It is at least half the breadth, capped by the trough, and the thumb is dropped when it does
    // not fit.
    int32_t thumb = s.page > 0 ? int32_t(int64_t(p.trough_length) * s.page / range) : across;
    thumb = std::max(thumb, std::min(across / 2, p.trough_length));
    if (thumb <= 0 || thumb > p.trough_length) return p;
    p.thumb_length = thumb;
    p.run = p.trough_length - thumb;
    int64_t offset = clamp_position(s, position) - s.min;
    // Maps the offset onto the run, rounded to nearest. Trough 100, range 0–99 and page 10 give a
    // thumb of 10, a run of 90 and 90 steps, so position 45 puts the thumb 45 pixels into the
    // trough.
    p.thumb = p.trough + int32_t((offset * p.run + p.steps / 2) / p.steps);
    return p;
}

void fill_along(cairo_t* cr, bool vertical, int32_t across, int32_t from, int32_t length, uint32_t argb) {
    if (vertical) fill_rect(cr, 0, from, across, length, argb);
    else fill_rect(cr, from, 0, length, across, argb);
}

// A filled triangle centred in the arrow box, pointing to the end or start. Its half-width is a
// quarter of the box's smaller side, and its depth is 0.6 of that. The axes are swapped for
// vertical bars.
void arrow(cairo_t* cr, bool vertical, int32_t across, int32_t from, int32_t length, bool towards_end, uint32_t argb) {
    double along = from + length / 2.0, middle = across / 2.0;
    double half = std::min(across, length) * 0.25, depth = half * 0.6, sign = towards_end ? 1 : -1;
    auto to = [&](double a, double c, bool first) {
        double x = vertical ? c : a, y = vertical ? a : c;
        if (first) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
    };
    to(along + sign * depth, middle, true);
    to(along - sign * depth, middle - half, false);
    to(along - sign * depth, middle + half, false);
    cairo_close_path(cr);
    set_source(cr, argb);
    cairo_fill(cr);
}

struct ScrollBar {
    static constexpr const char* name = scroll_bar_class;
    // A quick second press arrives as button_double, which message treats as another press.
    static constexpr uint32_t class_style = class_style::double_clicks;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
};

void ScrollBar::paint(WindowId window, cairo_t* cr) {
    BarState& s = state_of(window);
    bool vertical = is_vertical(window);
    Rect r = client_rect(window);
    int32_t across = vertical ? r.width : r.height;
    // During a drag the thumb follows track, since the stored position changes only when the
    // parent sets it.
    Parts p = parts_of(window, s.thumb ? s.track : s.bar.position);
    fill_rect(cr, 0, 0, r.width, r.height, 0xFFE6E6E6);
    fill_along(cr, vertical, across, 0, p.arrow - 1, 0xFFD4D4D4);
    fill_along(cr, vertical, across, p.length - p.arrow + 1, p.arrow - 1, 0xFFD4D4D4);
    uint32_t glyph = p.thumb_length ? 0xFF505050 : 0xFFA8A8A8;
    arrow(cr, vertical, across, 0, p.arrow, false, glyph);
    arrow(cr, vertical, across, p.length - p.arrow, p.arrow, true, glyph);
    if (p.thumb_length) fill_along(cr, vertical, across, p.thumb, p.thumb_length, s.thumb ? 0xFF8C8C8C : 0xFFB4B4B4);
}

int32_t along(WindowId window, Point p) { return is_vertical(window) ? p.y : p.x; }

// Capture is taken so that the release still arrives off the bar. Each notice carries the stored
// position, and the parent decides the new one.
void press(WindowId window, Point point) {
    BarState& s = state_of(window);
    Parts p = parts_of(window, s.bar.position);
    if (!p.thumb_length) return;  // nothing to scroll
    int32_t at = along(window, point);
    input::set_capture(window);
    s.held = true;
    bool vertical = is_vertical(window);
    if (at < p.arrow) notify_scroll(window, scroll::line_up, vertical, s.bar.position);
    else if (at >= p.length - p.arrow) notify_scroll(window, scroll::line_down, vertical, s.bar.position);
    else if (at >= p.thumb && at < p.thumb + p.thumb_length) {
        s.thumb = true, s.grab = at - p.thumb, s.track = s.bar.position;
        invalidate(window);
    } else {
        notify_scroll(window, at < p.thumb ? scroll::page_up : scroll::page_down, vertical, s.bar.position);
    }
}

void drag(WindowId window, Point point) {
    BarState& s = state_of(window);
    if (!s.thumb) return;
    Parts p = parts_of(window, s.track);
    // The inverse of the mapping in parts_of, rounded to nearest. With a run of 90 and 90 steps,
    // an offset of 45 gives min + 45. A notice is sent only when the tracked position changes.
    if (p.run <= 0) return;
    int32_t offset = std::clamp(along(window, point) - s.grab - p.trough, 0, p.run);
    int32_t track = s.bar.min + int32_t((int64_t(offset) * p.steps + p.run / 2) / p.run);
    if (track == s.track) return;
    s.track = track;
    invalidate(window);
    notify_scroll(window, scroll::track, is_vertical(window), track);
}

// The state is copied and cleared before any notice. The is_window check covers a parent that
// destroys the bar while handling the position notice. The end notice reports the tracked position
// after a drag, or otherwise the stored one.
void release(WindowId window) {
    BarState& s = state_of(window);
    if (!s.held) return;
    bool thumb = s.thumb;
    int32_t track = s.track;
    s.held = s.thumb = false;
    invalidate(window);
    bool vertical = is_vertical(window);
    if (thumb) notify_scroll(window, scroll::position, vertical, track);
    if (is_window(window)) notify_scroll(window, scroll::end, vertical, thumb ? track : state_of(window).bar.position);
}

int64_t ScrollBar::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::button_down:
        case win::msg::button_double:
            if (m.a != button::left) break;
            press(window, m.point);
            return 0;
        case win::msg::mouse_move: drag(window, m.point); return 0;
        case win::msg::button_up:
            if (m.a != button::left) break;
            // release returns at once when nothing is held, so a capture_lost after this does
            // nothing more.
            if (input::capture() == window) input::release_capture();
            release(window);
            return 0;
        // Losing capture ends a press like a release, and the message also reaches the default
        // procedure.
        case win::msg::capture_lost: release(window); break;
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace scroll_bar

void register_scroll_bar() { register_control<scroll_bar::ScrollBar>(); }

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace scroll_bar = detail::scroll_bar;

// Normalises the state: max is raised to min, the page is kept within 0 and the range's size, and
// the position is clamped so a whole page fits.
void set_scroll_bar_state(WindowId bar, const ScrollState& state) {
    if (!is_window(bar)) return;
    ScrollState s = state;
    if (s.max < s.min) s.max = s.min;
    s.page = std::clamp(s.page, 0, s.max - s.min + 1);
    s.position = scroll_bar::clamp_position(s, s.position);
    scroll_bar::state_of(bar).bar = s;
    invalidate(bar);
}

// A window without kept bar state gives a zero state.
ScrollState scroll_bar_state(WindowId bar) {
    const scroll_bar::BarState* kept = detail::find_control_state<scroll_bar::BarState>(bar);
    return kept ? kept->bar : ScrollState{};
}

}  // namespace vum::win::controls
