/*
 * A display driver with no screen: it keeps surfaces, monitors and colour cursors in maps and
 * records only the surface and dirty area of recent presents. Raw events reach the window system
 * only through inject, which stamps them and queues them under a lock; next_event takes them off
 * again and follows the pointer from mouse events. Time is virtual: the clock moves only when wait
 * finds nothing queued and has a timeout, or advance is called, and each move is passed to the
 * clock listener. Monitors may come from a description parsed by parse_monitors.
 */
#include "platform/window-system/drivers/driver-headless.h"

#include <cstdio>

#include "platform/window-system/window-messages.h"

namespace vum::win {

HeadlessDriver::HeadlessDriver(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) { number_monitors(); }

// A headless monitor is known by its place: two cannot share an origin.
void HeadlessDriver::number_monitors() {
    // Ids are keyed by origin through monitor_ids_, so after set_monitors a monitor at the same
    // origin keeps its id. An empty list becomes a single 1920x1080 monitor at scale 1.
    if (monitors_.empty()) monitors_.push_back(Monitor{{0, 0, 1920, 1080}, 1.0});
    for (Monitor& m : monitors_) m.id = monitor_ids_.id_for(std::to_string(m.area.x) + "," + std::to_string(m.area.y));
}

void HeadlessDriver::set_monitors(std::vector<Monitor> monitors) {
    monitors_ = std::move(monitors);
    number_monitors();
    // The event's surface is 0, as display_changed requires.
    inject(RawEvent{.kind = RawEvent::Kind::display_changed});
}

std::vector<Monitor> HeadlessDriver::parse_monitors(const std::string& description) {
    std::vector<Monitor> out;
    size_t start = 0;
    while (start <= description.size()) {
        size_t comma = description.find(',', start);
        std::string item = description.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Monitor m;
        int w = 0, h = 0, x = 0, y = 0, used = 0;
        double scale = 1.0;
        if (std::sscanf(item.c_str(), "%dx%d%n", &w, &h, &used) == 2 && w > 0 && h > 0) {
            const char* rest = item.c_str() + used;
            int more = 0;
            if (std::sscanf(rest, "+%d+%d%n", &x, &y, &more) == 2) rest += more;
            if (*rest == '@' && (std::sscanf(rest + 1, "%lf", &scale) != 1 || scale <= 0)) scale = 1.0;
            m.area = {x, y, w, h};
            m.scale = scale;
            out.push_back(m);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

SurfaceId HeadlessDriver::create_surface(const Rect& area, const std::string& title, const SurfaceStyle& style) {
    SurfaceId id = next_surface_++;
    surfaces_[id] = Surface{area, title, style};
    return id;
}

void HeadlessDriver::set_surface_state(SurfaceId surface, SurfaceState state) {
    auto it = surfaces_.find(surface);
    // Like a display, this sends an event only on a change; unknown surfaces are ignored.
    if (it == surfaces_.end() || it->second.state == state) return;
    it->second.state = state;
    using K = RawEvent::Kind;
    K kind = state == SurfaceState::minimised ? K::minimised : state == SurfaceState::maximised ? K::maximised : K::restored;
    inject(RawEvent{.kind = kind, .surface = surface});
}

SurfaceStyle HeadlessDriver::surface_style(SurfaceId surface) const {
    auto it = surfaces_.find(surface);
    // An unknown surface gives the defaults rather than failing.
    return it == surfaces_.end() ? SurfaceStyle{} : it->second.style;
}

SurfaceState HeadlessDriver::surface_state(SurfaceId surface) const {
    auto it = surfaces_.find(surface);
    return it == surfaces_.end() ? SurfaceState::restored : it->second.state;
}

Point HeadlessDriver::pointer_position() { return pointer_; }

void HeadlessDriver::destroy_surface(SurfaceId surface) { surfaces_.erase(surface); }

// The window system keeps each window's visibility itself; a screen that is
// never seen has nothing to change.
void HeadlessDriver::show_surface(SurfaceId, bool) {}

void HeadlessDriver::place_surface(SurfaceId surface, const Rect& area) {
    if (auto it = surfaces_.find(surface); it != surfaces_.end()) it->second.area = area;
}

void HeadlessDriver::set_title(SurfaceId surface, const std::string& title) {
    if (auto it = surfaces_.find(surface); it != surfaces_.end()) it->second.title = title;
}

void HeadlessDriver::present(SurfaceId surface, cairo_surface_t*, const Rect& dirty) {
    // Only the last presents_kept presents are kept, oldest first; the back buffer's pixels are
    // not kept.
    if (presented_.size() == presents_kept) presented_.pop_front();
    presented_.push_back(Presented{surface, dirty});
}

// The pointer moves when the window system takes a mouse event, on its own
// thread, as the surfaces are that thread's.
bool HeadlessDriver::next_event(RawEvent& event) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (injected_.empty()) return false;
        event = injected_.front();
        injected_.pop_front();
    }
    using K = RawEvent::Kind;
    // The pointer's screen position is the surface's origin plus the event's position: a surface
    // at 100,50 and an event at 10,5 give 110,55. Events for unknown surfaces leave it where it
    // was.
    if (event.kind == K::mouse_move || event.kind == K::button_down || event.kind == K::button_up ||
        event.kind == K::wheel)
        if (auto it = surfaces_.find(event.surface); it != surfaces_.end())
            pointer_ = {it->second.area.x + event.position.x, it->second.area.y + event.position.y};
    return true;
}

// Time passes only here: a wait for a timer is a jump to it.
bool HeadlessDriver::wait(int64_t timeout_ms) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A queued event or a wake ends the wait at once and clears the wake. With no limit and
        // nothing queued, nothing could ever arrive, so the wait fails.
        if (!injected_.empty() || woken_) {
            woken_ = false;
            return true;
        }
        if (timeout_ms < 0) return false;
        clock_ += uint64_t(timeout_ms);
    }
    // The listener runs outside the lock because now_ms takes the same non-recursive mutex. A zero
    // timeout moves nothing and so tells no one.
    if (timeout_ms > 0) clock_moved();
    return true;
}

void HeadlessDriver::clock_moved() {
    if (clock_listener_) clock_listener_(now_ms());
}

void HeadlessDriver::wake() {
    std::lock_guard<std::mutex> hold(lock_);
    woken_ = true;
}

uint64_t HeadlessDriver::now_ms() {
    std::lock_guard<std::mutex> hold(lock_);
    return clock_;
}

void HeadlessDriver::inject(RawEvent event) {
    // A key_down with no character gets the one control_character gives its key and modifiers.
    if (event.kind == RawEvent::Kind::key_down && event.character == 0)
        event.character = control_character(event.key, event.modifiers);
    std::lock_guard<std::mutex> hold(lock_);
    event.time = clock_;
    injected_.push_back(event);
}

void HeadlessDriver::advance(uint64_t ms) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        clock_ += ms;
    }
    if (ms > 0) clock_moved();
}

void HeadlessDriver::set_text_input_rect(SurfaceId surface, const Rect& area) {
    text_input_surface_ = surface;
    text_input_rect_ = area;
}

uint32_t HeadlessDriver::create_color_cursor(int32_t width, int32_t height, const uint32_t* pixels, Point hot_spot) {
    if (!color_cursor_fits(width, height, pixels, hot_spot)) return 0;
    uint32_t id = next_color_cursor_++;
    // The image is copied, width * height pixels, so the caller's buffer may go.
    color_cursors_[id] = ColorCursor{width, height, hot_spot, std::vector<uint32_t>(pixels, pixels + width * height)};
    return id;
}

void HeadlessDriver::set_color_cursor(uint32_t cursor) {
    // An unknown id changes nothing.
    if (color_cursors_.count(cursor)) color_cursor_ = cursor;
}

void HeadlessDriver::destroy_color_cursor(uint32_t cursor) {
    // The one shown gives way to the arrow, as on a display.
    if (color_cursors_.erase(cursor) && color_cursor_ == cursor) set_cursor(Cursor::arrow);
}

const HeadlessDriver::ColorCursor* HeadlessDriver::color_cursor_image(uint32_t cursor) const {
    auto it = color_cursors_.find(cursor);
    return it == color_cursors_.end() ? nullptr : &it->second;
}

clip::Clipboard& HeadlessDriver::clipboard() { return clip::in_process_clipboard(); }

}  // namespace vum::win
