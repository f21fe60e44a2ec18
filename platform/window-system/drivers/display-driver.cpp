#include "platform/window-system/drivers/display-driver.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/outside-signals.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/drivers/driver-sdl.h"
#include "platform/window-system/drivers/x-errors.h"

namespace vum::win {

uint32_t MonitorIds::id_for(const std::string& key) {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return uint32_t(i + 1);
    keys_.push_back(key);
    return uint32_t(keys_.size());
}

namespace {
const std::atomic<uint32_t>* breaker_word = nullptr;
uint32_t breaker_mask = 0;
}  // namespace

void set_wait_breaker(const std::atomic<uint32_t>* word, uint32_t mask) {
    breaker_word = word;
    breaker_mask = mask;
}

bool wait_broken() { return breaker_word && (breaker_word->load(std::memory_order_relaxed) & breaker_mask) != 0; }

bool has_wait_breaker() { return breaker_word != nullptr; }

bool headless_wanted() {
    const char* wanted = std::getenv("VUM_DISPLAY");
    if (wanted && std::strcmp(wanted, "headless") == 0) return true;
    const char* display = std::getenv("DISPLAY");
    return !display || !*display;
}

namespace {

// Long enough for a loaded server to answer a connection, short enough that
// a server that took the connection and went quiet (or a host that drops
// the packets) does not hold up the program.
constexpr auto open_bound = std::chrono::seconds(4);

// Connects to the display on a thread of its own, so an attempt that blocks
// is abandoned at the bound: the thread then keeps only what it shares with
// this call, and ends whenever the server gives up. The connection is
// XCB's, not Xlib's: Xlib holds its process-wide lock while it connects, so
// an abandoned attempt through it would hold every later Xlib connection
// (the next display named, the clipboard's, SDL's) for as long as the
// silent server keeps it. The connection made is the caller's (null when
// none was): closed at once, it could be a server's last client, and a
// server that resets then refuses the connection SDL makes next.
xcb_connection_t* display_answers(const std::string& name) {
    struct Attempt {
        std::mutex lock;
        std::condition_variable done_signal;
        bool done = false;
        bool abandoned = false;
        xcb_connection_t* connection = nullptr;
    };
    auto attempt = std::make_shared<Attempt>();
    try {
        platform::background_thread([attempt, name] {
            xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
            if (xcb_connection_has_error(connection)) {
                xcb_disconnect(connection);
                connection = nullptr;
            }
            std::lock_guard<std::mutex> hold(attempt->lock);
            if (attempt->abandoned) {
                if (connection) xcb_disconnect(connection);
                return;
            }
            attempt->connection = connection;
            attempt->done = true;
            attempt->done_signal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock<std::mutex> hold(attempt->lock);
    if (!attempt->done_signal.wait_for(hold, open_bound, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        return nullptr;
    }
    return attempt->connection;
}

}  // namespace

bool display_opens() {
    if (headless_wanted()) return false;
    static std::mutex lock;
    static std::string tried;  // the DISPLAY last asked about, and its answer
    static bool answer = false;
    static xcb_connection_t* held = nullptr;  // the answer's, while it is the one asked about
    std::lock_guard<std::mutex> hold(lock);
    std::string name = std::getenv("DISPLAY");
    if (name == tried) return answer;
    // Xlib's own threads support must come before its first call; the
    // clipboard's connections are used from two threads.
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    keep_x_errors_harmless();
    tried = name;
    if (held) xcb_disconnect(held);
    held = display_answers(name);
    answer = held != nullptr;
    if (!answer) std::fprintf(stderr, "vum: cannot open display %s; running without one\n", printable(name.c_str()).c_str());
    return answer;
}

std::string printable(const char* text) {
    std::string shown = text ? text : "";
    for (char& c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return shown;
}

bool color_cursor_fits(int32_t width, int32_t height, const uint32_t* pixels, Point hot_spot) {
    return pixels && width > 0 && height > 0 && width <= max_cursor_side && height <= max_cursor_side &&
           hot_spot.x >= 0 && hot_spot.y >= 0 && hot_spot.x < width && hot_spot.y < height;
}

std::unique_ptr<DisplayDriver> make_display_driver() {
    if (display_opens())
        if (auto sdl = make_sdl_driver()) return sdl;
    const char* monitors = std::getenv("VUM_HEADLESS_MONITORS");
    return std::make_unique<HeadlessDriver>(monitors ? HeadlessDriver::parse_monitors(monitors)
                                                     : std::vector<Monitor>{});
}

}  // namespace vum::win
