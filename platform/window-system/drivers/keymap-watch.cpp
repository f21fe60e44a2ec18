#include "platform/window-system/drivers/keymap-watch.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/outside-signals.h"
#include "platform/utf8.h"

namespace vum::win {

namespace {

// The symbols of every key, as one reading of the server's mapping gave them.
struct KeySymbols {
    uint8_t min_keycode = 0;
    uint8_t per_keycode = 0;
    std::vector<uint32_t> symbols;
};

// A change as the server told it: which keys it touched.
struct MappingChange {
    uint8_t request = 0, first_keycode = 0, count = 0;
};

// Whether the 16-bit sequence number `event` was stamped before the server
// served request `request` (the numbers wrap).
bool stamped_before(uint16_t event, uint16_t request) {
    uint16_t gap = uint16_t(request - event);
    return gap != 0 && gap < 0x8000;
}

// A change of key symbols; a change of the modifiers' keys is none.
bool changes_symbols(const xcb_generic_event_t* e) {
    return (e->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
           reinterpret_cast<const xcb_mapping_notify_event_t*>(e)->request == XCB_MAPPING_KEYBOARD;
}

class XcbKeymapWatch : public KeymapWatch {
public:
    XcbKeymapWatch(xcb_connection_t* connection, int stop_read, int stop_write)
        : connection_(connection), stop_read_(stop_read), stop_write_(stop_write) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        min_keycode_ = setup->min_keycode;
        max_keycode_ = setup->max_keycode;
        read_mapping(initial_);
        thread_ = platform::background_thread([this] { watch(); });
    }

    ~XcbKeymapWatch() override {
        char byte = 0;
        if (write(stop_write_, &byte, 1) < 0) {
        }
        thread_.join();
        for (auto* e : held_) std::free(e);
        xcb_disconnect(connection_);
        close(stop_read_);
        close(stop_write_);
    }

    bool spare_key(uint8_t keycode) const override {
        if (keycode < initial_.min_keycode || initial_.per_keycode == 0) return false;
        size_t at = size_t(keycode - initial_.min_keycode) * initial_.per_keycode;
        if (at + initial_.per_keycode > initial_.symbols.size()) return false;
        for (size_t i = 0; i < initial_.per_keycode; i++)
            if (initial_.symbols[at + i]) return false;
        return true;
    }

    uint64_t told(uint8_t first_keycode, uint8_t count) override {
        std::lock_guard lock(mutex_);
        told_.push_back({XCB_MAPPING_KEYBOARD, first_keycode, count});
        return told_.size() - 1;
    }

    bool symbols_after(uint64_t change, uint8_t keycode, std::vector<uint32_t>& symbols) override {
        std::unique_lock lock(mutex_);
        if (change >= told_.size()) return false;
        // Pairs the changes told with the watch's, in order, passing over
        // the watch's that the caller was not told.
        while (paired_.size() <= change) {
            const MappingChange& wanted = told_[paired_.size()];
            if (!changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return ended_ || changes_.size() > next_own_; }) ||
                changes_.size() <= next_own_)
                return false;
            const MappingChange& own = changes_[next_own_++];
            if (own.first_keycode == wanted.first_keycode && own.count == wanted.count) paired_.push_back(next_own_ - 1);
        }
        uint64_t own = paired_[change];
        // The watch reads each change as soon as the server sends it; a
        // change read too late to be known on its own reads as the nearest
        // later one known.
        auto known = [&] { return ended_ || states_.lower_bound(own) != states_.end(); };
        if (!changed_.wait_for(lock, std::chrono::milliseconds(500), known)) return false;
        auto state = states_.lower_bound(own);
        if (state == states_.end()) return false;
        const KeySymbols& map = *state->second;
        if (keycode < map.min_keycode || map.per_keycode == 0) return false;
        size_t at = size_t(keycode - map.min_keycode) * map.per_keycode;
        if (at + map.per_keycode > map.symbols.size()) return false;
        symbols.assign(map.symbols.begin() + long(at), map.symbols.begin() + long(at + map.per_keycode));
        // The caller asks in the order of its changes: none before this
        // state is asked for again.
        states_.erase(states_.begin(), state);
        return true;
    }

private:
    static constexpr size_t kept_states = 64;

    void watch() {
        int fd = xcb_get_file_descriptor(connection_);
        for (;;) {
            xcb_generic_event_t* e = nullptr;
            if (!held_.empty()) {
                e = held_.front();
                held_.pop_front();
            } else {
                e = xcb_poll_for_event(connection_);
            }
            if (!e) {
                if (xcb_connection_has_error(connection_)) break;
                pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents) break;
                continue;
            }
            if (changes_symbols(e)) mapping_changed(*reinterpret_cast<xcb_mapping_notify_event_t*>(e));
            std::free(e);
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    // Reads the mapping at once, unless a reading made for an earlier
    // change already showed the state after this one.
    void mapping_changed(const xcb_mapping_notify_event_t& e) {
        uint64_t change;
        {
            std::lock_guard lock(mutex_);
            change = changes_.size();
            changes_.push_back({e.request, e.first_keycode, e.count});
            if (states_.count(change)) {
                changed_.notify_all();
                return;
            }
        }
        auto map = std::make_shared<KeySymbols>();
        uint16_t request = read_mapping(*map);
        bool read = map->per_keycode != 0;
        // Every event the server sent before it served the reading has
        // been read with it: the reading is the state after the last change
        // among them stamped before the request.
        while (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection_)) held_.push_back(queued);
        uint64_t later = 0;
        for (auto* queued : held_)
            if (changes_symbols(queued) &&
                stamped_before(queued->sequence, request))
                later++;
        std::lock_guard lock(mutex_);
        if (read) states_[change + later] = std::move(map);
        // A change whose state is not known reads as the nearest later one
        // that is: the caller waits for some state at or after it.
        else states_.emplace(change, std::make_shared<KeySymbols>());
        // Each reading is the whole mapping: only the last few are kept
        // for a caller that never asks (no spare key pressed) or is far
        // behind.
        while (states_.size() > kept_states) states_.erase(states_.begin());
        changed_.notify_all();
    }

    // Reads every key's symbols; the sequence number of the request.
    uint16_t read_mapping(KeySymbols& map) {
        xcb_get_keyboard_mapping_cookie_t cookie =
            xcb_get_keyboard_mapping(connection_, min_keycode_, uint8_t(max_keycode_ - min_keycode_ + 1));
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr);
        if (reply) {
            map.min_keycode = min_keycode_;
            map.per_keycode = reply->keysyms_per_keycode;
            const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
            map.symbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
        return uint16_t(cookie.sequence);
    }

    KeySymbols initial_;
    xcb_connection_t* connection_;
    int stop_read_, stop_write_;
    uint8_t min_keycode_ = 8, max_keycode_ = 255;
    std::thread thread_;
    std::deque<xcb_generic_event_t*> held_;  // read with a reply, not yet handled (the watch's thread only)

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MappingChange> changes_;  // as the watch was told them
    std::vector<MappingChange> told_;     // as the caller was told them
    std::vector<uint64_t> paired_;        // the watch's change of each told
    uint64_t next_own_ = 0;               // the watch's first change not paired or passed over
    std::map<uint64_t, std::shared_ptr<const KeySymbols>> states_;  // the state known right after a change
    bool ended_ = false;
};

std::string text_of_symbol(uint32_t symbol) {
    uint32_t c = xkb_keysym_to_utf32(symbol);
    // Keys of the keypad follow Num Lock as the layout says: read as always.
    if (c < 0x20 || c == 0x7F || (symbol >= 0xFF80 && symbol <= 0xFFBD)) return {};
    std::string text;
    utf8::append(text, c);
    return text;
}

uint32_t lower_symbol(uint32_t s) { return xkb_keysym_to_lower(s); }
uint32_t upper_symbol(uint32_t s) { return xkb_keysym_to_upper(s); }

}  // namespace

std::unique_ptr<KeymapWatch> KeymapWatch::start() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    int stop[2];
    if (pipe(stop) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<XcbKeymapWatch>(connection, stop[0], stop[1]);
}

std::string text_of_key_symbols(const std::vector<uint32_t>& listed, unsigned state) {
    using namespace key_state;
    if (state & (control | mod1 | mod3 | mod4 | mod5)) return {};
    std::vector<uint32_t> symbols = listed;
    while (!symbols.empty() && symbols.back() == 0) symbols.pop_back();
    if (symbols.empty()) return {};
    // A key of one symbol types it whatever the level (the server makes it
    // a key of one level); else a group's second symbol missing is its
    // first, or the first's capital when it has one.
    if (std::all_of(symbols.begin(), symbols.end(), [&](uint32_t s) { return s == 0 || s == symbols[0]; }))
        return text_of_symbol(symbols[0]);
    size_t groups = symbols.size() > 2 ? 2 : 1;
    size_t group = ((state >> 13) & 3) % groups;
    uint32_t first = symbols[2 * group];
    uint32_t second = 2 * group + 1 < symbols.size() ? symbols[2 * group + 1] : 0;
    if (second == 0) {
        if (lower_symbol(first) != upper_symbol(first)) {
            second = upper_symbol(first);
            first = lower_symbol(first);
        } else {
            second = first;
        }
    }
    uint32_t chosen = (state & shift) ? second : first;
    if (state & lock) chosen = upper_symbol(chosen);
    return text_of_symbol(chosen);
}

}  // namespace vum::win
