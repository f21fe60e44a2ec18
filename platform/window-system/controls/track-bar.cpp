// TRACKBAR: a thumb moved along a channel over a range of integers,
// horizontal (the minimum at the left) or vertical (the minimum at the
// top). Unlike a scroll bar it moves itself: a drag, a click beside the
// thumb (a page, a fifth of the range) or the arrow keys (a line, one)
// move it, then the parent is told with a `scroll` message.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace track_bar_control {
namespace {

// Range supplies min, max and position, which range_message reads and sets. dragging is true from
// a left press on the thumb until the button comes up or capture is lost. grab is the press's
// offset from the thumb's middle pixel, so a drag keeps the thumb where it was taken rather than
// jumping its middle under the pointer.
struct TrackState : Range, ControlState {
    bool dragging = false;
    int32_t grab = 0;
};

TrackState& state_of(WindowId window) { return control_state<TrackState>(window); }

// Sizes at scale 1; they grow with the control's scale, as its text does.
constexpr int32_t thumb_length_at_1 = 11;  // along the channel
constexpr int32_t margin_at_1 = 8;         // the channel's ends from the control's

// A scale of zero or less counts as 1, and the result is never below one pixel. For example, 11 at
// scale 1.5 gives 16.5, which rounds to 17.
int32_t scaled(WindowId window, double n) {
    double k = look_of(window).scale;
    return std::max(1, int32_t(std::lround(n * (k > 0 ? k : 1.0))));
}
int32_t thumb_length_of(WindowId window) { return scaled(window, thumb_length_at_1); }

bool is_vertical(WindowId window) { return control_style_of(window) & track_bar_style::vertical; }

// The pixel run of the thumb's middle: from `first` for `run` pixels.
void run_of(WindowId window, int32_t* first, int32_t* run) {
    // For a width of 200 at scale 1, the run starts at 8 and is 184 pixels long; a control
    // narrower than both margins gets a run of 0.
    Rect r = client_rect(window);
    int32_t length = is_vertical(window) ? r.height : r.width;
    int32_t margin = scaled(window, margin_at_1);
    *first = margin;
    *run = std::max(0, length - 2 * margin);
}

int32_t pixel_of(WindowId window, int32_t position) {
    const TrackState& s = state_of(window);
    int32_t first, run;
    run_of(window, &first, &run);
    if (s.max <= s.min) return first;
    // The 64-bit product keeps a wide range from overflowing. For example, with range 0..100,
    // position 50 and run 184 from 8, this gives 8 + 50*184/100 = 100. An empty or inverted range
    // puts the thumb at the run's start.
    return first + int32_t(int64_t(position - s.min) * run / (int64_t(s.max) - s.min));
}

int32_t position_at(WindowId window, int32_t pixel) {
    const TrackState& s = state_of(window);
    int32_t first, run;
    run_of(window, &first, &run);
    if (run <= 0 || s.max <= s.min) return s.min;
    int64_t offset = std::clamp(pixel - first, 0, run);
    // This inverts pixel_of, rounding to the nearest position by adding half the run. The pixel is
    // clamped to the run, so points past either end give min or max. For example, pixel 100 with
    // first 8 and run 184 gives (92*100 + 92)/184 = 50.
    return s.min + int32_t((offset * (int64_t(s.max) - s.min) + run / 2) / run);
}

struct TrackBar {
    static constexpr const char* name = track_bar_class;
    static constexpr uint32_t class_style = class_style::double_clicks;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
};

void TrackBar::paint(WindowId window, cairo_t* cr) {
    TrackState& s = state_of(window);
    Rect r = client_rect(window);
    Look look = look_of(window);
    bool vertical = is_vertical(window), enabled = is_enabled(window);
    fill_rect(cr, 0, 0, r.width, r.height, or_theme(look.background, button_face_colour));
    int32_t first, run;
    run_of(window, &first, &run);
    int32_t across = vertical ? r.width : r.height, middle = across / 2;
    int32_t channel = scaled(window, 4), thumb_length = thumb_length_of(window);
    // The channel, then the thumb over it.
    if (vertical) {
        // The channel is run + 1 pixels long so that its last pixel is first + run, where the
        // thumb's middle stands at the maximum.
        fill_rect(cr, middle - channel / 2, first, channel, run + 1, 0xFFE7EAEA);
        frame_rect(cr, middle - channel / 2, first, channel, run + 1, 0xFFD6D6D6);
    } else {
        fill_rect(cr, first, middle - channel / 2, run + 1, channel, 0xFFE7EAEA);
        frame_rect(cr, first, middle - channel / 2, run + 1, channel, 0xFFD6D6D6);
    }
    int32_t at = pixel_of(window, s.position) - thumb_length / 2;
    // The thumb stays at least one pixel clear of each side across the control. It is grey when
    // disabled and darker while dragged.
    int32_t height = std::min(across - 2, scaled(window, 20));
    uint32_t colour = !enabled ? 0xFFCCCCCC : s.dragging ? 0xFF005499 : 0xFF007AD9;
    if (vertical) fill_rect(cr, middle - height / 2, at, height, thumb_length, colour);
    else fill_rect(cr, at, middle - height / 2, thumb_length, height, colour);
    if (input::focus() == window) focus_rect(cr, 0, 0, r.width, r.height);
}

// The clamp's upper bound is never below min, so an inverted range pins the position to min. The
// control repaints only when the position changes, but the parent is told even when it doesn't,
// for example Home pressed at the minimum.
void move_to(WindowId window, int32_t position, uint64_t code) {
    TrackState& s = state_of(window);
    int32_t now = std::clamp(position, s.min, std::max(s.min, s.max));
    if (now != s.position) {
        s.position = now;
        invalidate(window);
    }
    notify_scroll(window, code, is_vertical(window), now);
}

int32_t along(WindowId window, Point p) { return is_vertical(window) ? p.y : p.x; }

void on_key(WindowId window, uint64_t k) {
    TrackState& s = state_of(window);
    // A page is a fifth of the range and at least one: 0..100 gives 20, 0..3 gives 1. Left and
    // Right always step by one, whatever the style.
    int32_t page = std::max(1, (s.max - s.min) / 5);
    // Down and Page Down lead to the minimum of a vertical bar that asks
    // for it; otherwise down is towards the maximum, as drawn.
    bool flip = is_vertical(window) && (control_style_of(window) & track_bar_style::down_is_left);
    int32_t down = flip ? -1 : 1;
    switch (k) {
        case key::left: move_to(window, s.position - 1, scroll::line_up); break;
        case key::right: move_to(window, s.position + 1, scroll::line_down); break;
        case key::up: move_to(window, s.position - down, scroll::line_up); break;
        case key::down: move_to(window, s.position + down, scroll::line_down); break;
        case key::page_up: move_to(window, s.position - page * down, scroll::page_up); break;
        case key::page_down: move_to(window, s.position + page * down, scroll::page_down); break;
        case key::home: move_to(window, s.min, scroll::position); break;
        case key::end: move_to(window, s.max, scroll::position); break;
        // Any other key returns here without an end notice, and message still reports it handled.
        default: return;
    }
    // The window is checked again and its state fetched anew, because the first notice has already
    // run the parent's code.
    if (is_window(window)) notify_scroll(window, scroll::end, is_vertical(window), state_of(window).position);
}

int64_t TrackBar::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::button_down:
        case win::msg::button_double: {
            if (m.a != button::left) break;
            if (input::focus() != window) input::set_focus(window);
            // The check comes after set_focus, since the window may not survive the focus change
            // or may be disabled. Double clicks arrive as presses because of the class style.
            if (!is_window(window) || !is_enabled(window)) return 0;
            TrackState& s = state_of(window);
            int32_t at = along(window, m.point), thumb = pixel_of(window, s.position);
            int32_t thumb_length = thumb_length_of(window);
            input::set_capture(window);
            // The thumb is hit within half its length plus one pixel on each side of its middle.
            // Capture is taken either way, so the button's release comes here even off the
            // control. A press beside the thumb moves it one page toward the press, with no repeat
            // while the button is held.
            if (at >= thumb - thumb_length / 2 - 1 && at <= thumb + thumb_length / 2 + 1) {
                s.dragging = true;
                s.grab = at - thumb;
                invalidate(window);
            } else {
                int32_t page = std::max(1, (s.max - s.min) / 5);
                bool before = at < thumb;
                move_to(window, s.position + (before ? -page : page), before ? scroll::page_up : scroll::page_down);
            }
            return 0;
        }
        case win::msg::mouse_move: {
            TrackState& s = state_of(window);
            if (!s.dragging) break;
            // While dragging, the pointer minus the grab offset gives the thumb's middle, and a
            // new position is sent as track only when it changes.
            int32_t to = position_at(window, along(window, m.point) - s.grab);
            if (to != s.position) move_to(window, to, scroll::track);
            return 0;
        }
        case win::msg::button_up:
        case win::msg::capture_lost: {
            // A release of any other button goes to the default procedure.
            if (m.kind == win::msg::button_up && m.a != button::left) break;
            if (m.kind == win::msg::button_up && input::capture() == window) input::release_capture();
            // The state may already be gone when capture is lost during destruction.
            if (!find_control_state<TrackState>(window)) break;
            TrackState& s = state_of(window);
            bool dragged = s.dragging;
            s.dragging = false;
            invalidate(window);
            // A drag ends by reporting its final position. Only a real button release also sends
            // the end notice; a lost capture does not.
            if (dragged) notify_scroll(window, scroll::position, is_vertical(window), s.position);
            if (m.kind == win::msg::button_up && is_window(window))
                notify_scroll(window, scroll::end, is_vertical(window), state_of(window).position);
            return 0;
        }
        case win::msg::key_down: on_key(window, m.a); return 0;
        case win::msg::set_focus:
        // This repaints for the focus rectangle, then still passes the message on.
        case win::msg::kill_focus: invalidate(window); break;
        case controls::msg::set_range:
        case controls::msg::get_range:
        case controls::msg::set_position:
        case controls::msg::get_position: {
            int64_t result;
            // The range messages read and set the Range part of the same state the drawing and
            // dragging use.
            range_message(window, state_of(window), m, &result);
            return result;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace track_bar_control

void register_track_bar() { register_control<track_bar_control::TrackBar>(); }

}  // namespace vum::win::controls::detail
