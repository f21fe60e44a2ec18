/*
 * Runs a script of input lines against the program's own windows. Each line types, presses a key,
 * clicks, scrolls, sets the clipboard, resizes or closes the target window, waits, prints the
 * windows' texts, or saves the window's image as a PNG. begin, or begin_from_environment with the
 * file named by VUM_GUI_EVENTS, parses every line up front into the current system's ScriptState.
 * The event loop then calls feed, or feed_while_running from a check of input while code runs;
 * each call runs lines until one injects RawEvents into the system's raw queue, waits or fails. A
 * changed system serial means a line reached a procedure that stopped the system, and feeding
 * stops at once; after the last line or a failed one, finish closes the windows and calls the exit
 * hook.
 */
#include "platform/window-system/event-script.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/utf8.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/drivers/display-driver.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/system-state.h"
#include "platform/window-system/windows.h"

namespace vum::win::events {

namespace {

using K = RawEvent::Kind;

// ---- Keys ----

// The keys of a US keyboard that type punctuation, unshifted and shifted.
constexpr std::string_view unshifted_marks = "1234567890-=[]\\;',./`";
// Pairs index for index with unshifted_marks, giving the character shift types on each key: '@' at
// 1 pairs with '2', and '{' at 12 pairs with '['. The two strings share no character.
constexpr std::string_view shifted_marks = "!@#$%^&*()_+{}|:\"<>?~";

// One key press: a key code and the modifier bits held with it.
struct Stroke {
    uint32_t key = 0;
    uint32_t modifiers = 0;
};

// The key that types an ASCII character, and whether shift is held for it.
std::optional<Stroke> stroke_for(uint32_t c) {
    if (c == ' ') return Stroke{key::space, 0};
    // Letter keys are named by their capital, so 'a' is key 'A' with no modifier, and 'A' is the
    // same key with shift.
    if (c >= 'a' && c <= 'z') return Stroke{c - 'a' + 'A', 0};
    if (c >= 'A' && c <= 'Z') return Stroke{c, modifier::shift};
    if (c >= '0' && c <= '9') return Stroke{c, 0};
    // Both line ends press Enter, so "\r\n" in typed text presses it twice.
    if (c == '\n' || c == '\r') return Stroke{key::enter, 0};
    if (c == '\t') return Stroke{key::tab, 0};
    // Tested before the char casts below, which keep only the low byte: U+0140 would otherwise be
    // read as '@' (0x40). Control characters other than tab and line ends also get no key, and
    // input_events sends them as text.
    if (c > 0x7F) return std::nullopt;
    if (size_t i = shifted_marks.find(char(c)); i != std::string_view::npos) {
        char base = unshifted_marks[i];
        // A shifted mark is typed with shift on its partner's key: '@' gives key '2' with shift,
        // and '?' gives key::punctuation + '/' with shift.
        return Stroke{base >= '0' && base <= '9' ? uint32_t(base) : key::punctuation + uint32_t(base), modifier::shift};
    }
    // Digits returned above, so only non-digit marks reach here, each offset by key::punctuation.
    if (unshifted_marks.find(char(c)) != std::string_view::npos) return Stroke{key::punctuation + c, 0};
    return std::nullopt;
}

// The character a key types with these modifiers held, as the display
// drivers report it: none for a chord with control or alt but the control
// characters.
uint32_t character_of(uint32_t k, uint32_t modifiers) {
    // Any chord with control, alt or super is left wholly to control_character, without the layout
    // mapping below.
    if (modifiers & (modifier::control | modifier::alt | modifier::super)) return control_character(k, modifiers);
    bool shift = modifiers & modifier::shift;
    if (k == key::space) return ' ';
    // Key 'A' types 'a', or 'A' with shift; Lock plays no part here.
    if (k >= 'A' && k <= 'Z') return shift ? k : k - 'A' + 'a';
    uint32_t mark = 0;
    if (k >= '0' && k <= '9') mark = k;
    // The bounds are strict: key::punctuation itself and codes from key::punctuation + 0x80 up
    // keep mark 0 and fall through to control_character.
    if (k > key::punctuation && k < key::punctuation + 0x80) mark = k - key::punctuation;
    if (mark) {
        size_t i = unshifted_marks.find(char(mark));
        // A punctuation key whose mark is not on the US keyboard types nothing.
        if (i == std::string_view::npos) return 0;
        // Shift picks the partner by index: key '2' types '2', or '@' with shift.
        return shift ? uint32_t(uint8_t(shifted_marks[i])) : mark;
    }
    // Keys that type no mark, such as Enter, Tab and Escape, go to control_character.
    return control_character(k, modifiers);
}

// A lowercase name paired with a number: a key code, a modifier bit, or, in read_escape, a
// character.
struct KeyName {
    const char* name;
    uint32_t code;
};

// Names are compared after lower(), so "Page-Up" matches. Aliases such as return/enter and
// esc/escape give the same code.
constexpr KeyName key_names[] = {
    {"enter", key::enter},         {"return", key::enter},        {"tab", key::tab},
    {"escape", key::escape},       {"esc", key::escape},          {"space", key::space},
    {"backspace", key::backspace}, {"left", key::left},           {"up", key::up},
    {"right", key::right},         {"down", key::down},           {"page-up", key::page_up},
    {"page-down", key::page_down}, {"home", key::home},           {"end", key::end},
    {"insert", key::insert},       {"delete", key::delete_key},   {"menu", key::menu},
    {"pause", key::pause},         {"caps-lock", key::caps_lock}, {"num-lock", key::num_lock},
    {"scroll-lock", key::scroll_lock},
};

// The bits are ORed together, so naming a modifier twice ("ctrl+control") adds nothing.
constexpr KeyName modifier_names[] = {
    {"shift", modifier::shift}, {"control", modifier::control}, {"ctrl", modifier::control},
    {"alt", modifier::alt},     {"super", modifier::super},
};

// Only ASCII capitals change. Other bytes, UTF-8 included, are kept, so a name with non-ASCII
// letters matches nothing.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// "shift+insert", "control+c", "f5", "a", "+": modifiers, then one key.
bool parse_key(std::string_view spec, uint32_t& code, uint32_t& modifiers, std::string& error) {
    modifiers = 0;
    // The last "+" that is not the key itself ends the modifiers.
    size_t split = spec.size() > 1 ? spec.rfind('+', spec.size() - 2) : std::string_view::npos;
    if (split != std::string_view::npos) {
        std::string_view mods = spec.substr(0, split);
        spec = spec.substr(split + 1);
        // Each '+'-separated name must be a modifier; one unknown name fails the whole spec, and
        // the message names it.
        while (!mods.empty()) {
            size_t plus = mods.find('+');
            std::string name = lower(mods.substr(0, plus));
            bool found = false;
            for (const KeyName& m : modifier_names)
                if (name == m.name) modifiers |= m.code, found = true;
            if (!found) {
                error = "no modifier is called \"" + name + "\" (shift, control, alt, super)";
                return false;
            }
            mods = plus == std::string_view::npos ? std::string_view{} : mods.substr(plus + 1);
        }
    }
    std::string name = lower(spec);
    // A single printable ASCII byte other than space is a key by its character. stroke_for gets
    // spec[0], not the lowered copy, so case still reaches it.
    if (name.size() == 1 && uint8_t(name[0]) > ' ' && uint8_t(name[0]) < 0x7F) {
        std::optional<Stroke> s = stroke_for(uint8_t(spec[0]));
        if (s) {
            code = s->key;
            // "key A" is the key of a, as "key shift+a" would type it.
            if (!(spec[0] >= 'A' && spec[0] <= 'Z')) modifiers |= s->modifiers;
            return true;
        }
    }
    // Named keys are tried only after single characters, so each one-byte spec that stroke_for
    // knows is read as that character.
    for (const KeyName& k : key_names)
        if (name == k.name) {
            code = k.code;
            return true;
        }
    if (name.size() >= 2 && name[0] == 'f') {
        int n = std::atoi(name.c_str() + 1);
        // The round trip rejects what atoi forgives: "f05" and "f5x" give no key, and only f1 to
        // f24 pass. key::f1 + n - 1 relies on the F keys having consecutive codes.
        if (n >= 1 && n <= 24 && name == "f" + std::to_string(n)) {
            code = key::f1 + uint32_t(n - 1);
            return true;
        }
    }
    // The message quotes the spec as written, not lowered.
    error = "no key is called \"" + std::string(spec) + "\"";
    return false;
}

// ---- Text ----

// The code point at text[i], moving i past it; false when the bytes there
// are not UTF-8.
bool next_code_point(std::string_view text, size_t& i, uint32_t& c) {
    // On failure neither i nor c is changed.
    utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid()) return false;
    c = d.cp;
    i += d.length;
    return true;
}

// -1 marks a byte that is no hex digit; callers test for it before shifting.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One ^ escape, `text[i]` the byte after the caret: as the lexer reads it.
bool read_escape(std::string_view text, size_t& i, uint32_t& c) {
    // A caret at the very end has nothing to escape, so it fails.
    if (i >= text.size()) return false;
    char b = text[i];
    switch (b) {
    // These four stand for themselves, so a string can hold its own delimiters and the caret.
    case '"': case '^': case '{': case '}': c = uint8_t(b); ++i; return true;
    case '-': c = 9; ++i; return true;
    case '/': c = 10; ++i; return true;
    case '~': c = 127; ++i; return true;
    case '@': c = 0; ++i; return true;
    default: break;
    }
    // ^a to ^z give control characters 1 to 26, as ^A to ^Z do below, so the two cases give the
    // same character.
    if (b >= 'a' && b <= 'z') {
        c = uint32_t(b - 'a' + 1);
        ++i;
        return true;
    }
    // Subtracting 64 gives the ASCII control code: 'A' (65) becomes 1, '[' (91) becomes 27 and '_'
    // (95) becomes 31.
    if ((b >= 'A' && b <= 'Z') || b == '[' || b == '\\' || b == ']' || b == '_') {
        c = uint32_t(b - 64);
        ++i;
        return true;
    }
    // ^(...) holds a name from the table, matched after lowering, or one to six hex digits, as in
    // ^(41) for 'A'. A ^( with no closing parenthesis fails.
    if (b == '(') {
        size_t close = text.find(')', i);
        if (close == std::string_view::npos) return false;
        std::string name = lower(text.substr(i + 1, close - i - 1));
        static const KeyName named[] = {{"null", 0}, {"back", 8},  {"tab", 9},  {"line", 10},
                                        {"page", 12}, {"esc", 27}, {"del", 127}};
        for (const KeyName& n : named)
            if (name == n.name) {
                c = n.code;
                i = close + 1;
                return true;
            }
        // Six digits at most keep c within 0xFFFFFF, so the shifts cannot overflow before the
        // range test.
        if (name.empty() || name.size() > 6) return false;
        c = 0;
        for (char d : name) {
            if (hex_digit(d) < 0) return false;
            c = c << 4 | uint32_t(hex_digit(d));
        }
        if (c > 0x10FFFF) return false;
        i = close + 1;
        return true;
    }
    // Any other character after the caret stands for itself, read as a whole UTF-8 code point, so
    // ^é gives é.
    return next_code_point(text, i, c);
}

// ---- Lines ----

void skip_blanks(std::string_view text, size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
}

// Returns an empty view at the end of text. i stops on the blank after the token or at the end;
// begin splits lines first, so no newline reaches here.
std::string_view next_token(std::string_view text, size_t& i) {
    skip_blanks(text, i);
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
    return text.substr(start, i - start);
}

// Takes an optional minus and decimal digits only, so "+5", "-", "" and "5ms" fail. Twelve bytes
// at most keep v below 10^12, well inside int64. value is still written when it falls outside
// [low, high], and false is returned.
bool read_integer(std::string_view token, int64_t low, int64_t high, int64_t& value) {
    size_t i = token.size() && token[0] == '-' ? 1 : 0;
    if (i == token.size() || token.size() > 12) return false;
    int64_t v = 0;
    for (size_t k = i; k < token.size(); ++k) {
        if (token[k] < '0' || token[k] > '9') return false;
        v = v * 10 + (token[k] - '0');
    }
    value = i ? -v : v;
    return value >= low && value <= high;
}

// A command word, its kind, and the usage parse_line shows when the arguments fail without a
// message of their own.
struct Form {
    const char* name;
    Command::Kind kind;
    const char* usage;
};

// Command words are matched exactly, so "Type" is no command.
constexpr Form forms[] = {
    {"type", Command::Kind::type, "type \"text\""},
    {"key", Command::Kind::key, "key [MODIFIER+]KEY"},
    {"click", Command::Kind::click, "click X Y"},
    {"down", Command::Kind::down, "down X Y"},
    {"move", Command::Kind::move, "move X Y"},
    {"up", Command::Kind::up, "up X Y"},
    {"wheel", Command::Kind::wheel, "wheel [MODIFIERS+]NOTCHES (not 0)"},
    {"clipboard", Command::Kind::clipboard, "clipboard \"text\""},
    {"resize", Command::Kind::resize, "resize WIDTHxHEIGHT"},
    {"close", Command::Kind::close, "close"},
    {"wait", Command::Kind::wait, "wait MILLISECONDS"},
    {"after", Command::Kind::after, "after MILLISECONDS"},
    {"dump", Command::Kind::dump, "dump"},
    {"shot", Command::Kind::shot, "shot FILE.png"},
};

// Coordinates within ±2^20 survive the int32 cast in read_arguments exactly.
constexpr int64_t coordinate_limit = 1 << 20;

// The arguments of a command of the form; false when they do not read.
bool read_arguments(const Form& form, std::string_view text, size_t i, Command& c, std::string& error) {
    using Kind = Command::Kind;
    // Trailing blanks are allowed, but every form must use up the rest of the line. A false return
    // with error still empty makes parse_line report the form's usage.
    auto at_end = [&] {
        skip_blanks(text, i);
        return i == text.size();
    };
    auto string_argument = [&] {
        skip_blanks(text, i);
        // read_string returns the bytes it took, delimiters included, or 0 with error set, so 0 is
        // the failure test.
        size_t used = read_string(text.substr(i), c.text, error);
        if (!used) return false;
        i += used;
        return true;
    };
    switch (form.kind) {
    case Kind::type:
    case Kind::clipboard:
        if (!string_argument()) return false;
        // An empty clipboard string is allowed; an empty type string is not.
        if (form.kind == Kind::type && c.text.empty()) {
            error = "there is nothing to type";
            return false;
        }
        return at_end();
    case Kind::key: {
        std::string_view spec = next_token(text, i);
        // The key spec is one token, so "key shift + a" leaves text behind and fails with the
        // usage.
        if (spec.empty() || !at_end()) return false;
        return parse_key(spec, c.key, c.modifiers, error);
    }
    case Kind::click:
    case Kind::down:
    case Kind::move:
    case Kind::up: {
        int64_t x = 0, y = 0;
        if (!read_integer(next_token(text, i), -coordinate_limit, coordinate_limit, x) ||
            !read_integer(next_token(text, i), -coordinate_limit, coordinate_limit, y) || !at_end())
            return false;
        c.point = {int32_t(x), int32_t(y)};
        return true;
    }
    case Kind::wheel: {
        // Modifiers held meanwhile come first: wheel control+1.
        std::string_view spec = next_token(text, i);
        // The last '+' splits modifiers from notches: "control+shift+-2" gives control and shift
        // with -2 notches. A '+' at index 0 is not split, so "+3" fails as a number, and
        // "control++1" fails on an empty modifier name.
        size_t plus = spec.find_last_of('+');
        if (plus != std::string_view::npos && plus > 0) {
            std::string mods(spec.substr(0, plus));
            spec = spec.substr(plus + 1);
            for (size_t at = 0; at <= mods.size();) {
                size_t end = mods.find('+', at);
                if (end == std::string::npos) end = mods.size();
                std::string name = lower(std::string_view(mods).substr(at, end - at));
                bool found = false;
                for (const KeyName& m : modifier_names)
                    if (name == m.name) c.modifiers |= m.code, found = true;
                if (!found) {
                    error = "no modifier is called \"" + name + "\" (shift, control, alt, super)";
                    return false;
                }
                at = end + 1;
            }
        }
        // At most ±10000 notches keeps the ×120 delta in input_events within int32.
        return read_integer(spec, -10000, 10000, c.number) && c.number != 0 && at_end();
    }
    case Kind::resize: {
        std::string_view size = next_token(text, i);
        // "x" or "X" separates width and height, each from 1 to 32768, as in "800x600".
        size_t x = size.find_first_of("xX");
        int64_t w = 0, h = 0;
        if (x == std::string_view::npos || !read_integer(size.substr(0, x), 1, 1 << 15, w) ||
            !read_integer(size.substr(x + 1), 1, 1 << 15, h) || !at_end())
            return false;
        c.point = {int32_t(w), int32_t(h)};
        return true;
    }
    case Kind::wait:
        // wait counts in the display driver's milliseconds, up to 2^40.
        return read_integer(next_token(text, i), 0, int64_t(1) << 40, c.number) && at_end();
    case Kind::after:
        // after counts real time and is held to 2^30 ms, so its nanoseconds in run (×1,000,000)
        // stay within int64.
        return read_integer(next_token(text, i), 0, int64_t(1) << 30, c.number) && at_end();
    // Takes a quoted or braced string, or else a bare token used as the file name as it stands; an
    // empty name fails.
    case Kind::shot:
        skip_blanks(text, i);
        if (i < text.size() && (text[i] == '"' || text[i] == '{')) {
            if (!string_argument()) return false;
        } else {
            c.text = std::string(next_token(text, i));
        }
        if (c.text.empty()) return false;
        return at_end();
    case Kind::close:
    case Kind::dump:
        return at_end();
    }
    // Reached only by a kind that no case names; such a line fails with its usage.
    return false;
}

// ---- Running ----

ExitHook exit_hook = nullptr;
// Null hooks fall back to dump_window_texts and exit_process; set_dump_hook and set_exit_hook set
// them.
DumpHook dump_hook = nullptr;

// The default exit hook: both streams are flushed, then the process exits through std::exit.
void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// Null when no system is current or its script has ended, so feeding after finish does nothing.
detail::ScriptState* script() {
    detail::System* s = detail::current();
    return s && s->script.running ? &s->script : nullptr;
}

// A line of 0 or less marks an error of the whole file, reported with no line number.
void report(const std::string& name, int32_t line, const std::string& message) {
    if (line > 0)
        std::fprintf(stderr, "vum: event script %s, line %d: %s\n", name.c_str(), line, message.c_str());
    else
        std::fprintf(stderr, "vum: event script %s: %s\n", name.c_str(), message.c_str());
    std::fflush(stderr);
}

// Every window closes, then the hook ends the process. A hook that
// returns leaves the loop that fed the script to end by a quit.
void finish(int status) {
    detail::System* s = detail::current();
    if (!s) return;
    // Cleared first, so no further line is fed while windows close or after the hook returns.
    s->script.running = false;
    uint64_t serial = s->serial;
    for (WindowId top : top_levels()) {
        destroy_window(top);
        // Destroying a window may run procedures that stop the system; a changed serial ends the
        // loop without touching that system again.
        if (detail::current_serial() != serial) break;
    }
    (exit_hook ? exit_hook : exit_process)(status);
    // Only a system that is still the same is asked to quit.
    if (detail::current_serial() == serial) post_quit(status);
}

// The window a line acts on: the active top-level, else the topmost shown.
WindowId target_window() {
    WindowId active = input::active();
    if (active != no_window && is_visible(active)) return active;
    std::vector<WindowId> tops = top_levels();
    // Walked from the end, so the last shown top-level in the list is taken.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        if (is_visible(*it)) return *it;
    return no_window;
}

// done: go on to the next line at once; injected: return so the loop handles the events; waiting:
// hold until the driver clock reaches resume_at; waiting_real: hold for steady time; failed:
// report and end.
enum class Outcome { done, injected, waiting, waiting_real, failed };

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// clipboard, wait, after and dump need no window and are handled first. Every other line acts on
// target_window() and fails when no window is shown.
Outcome run(const Command& c, detail::ScriptState& st, std::string& error) {
    using Kind = Command::Kind;
    switch (c.kind) {
    case Kind::clipboard: {
        clip::Content content;
        content.kind = clip::Content::Kind::text;
        content.text = c.text;
        if (driver().clipboard().write(content)) return Outcome::done;
        error = "the clipboard could not be taken";
        return Outcome::failed;
    }
    case Kind::wait:
        // resume_at is set even for 0, which is already past, so feed_lines goes straight on.
        st.resume_at = driver().now_ms() + uint64_t(c.number);
        return c.number > 0 ? Outcome::waiting : Outcome::done;
    case Kind::after:
        st.resume_real_ns = steady_ns() + c.number * 1'000'000;
        return c.number > 0 ? Outcome::waiting_real : Outcome::done;
    case Kind::dump:
        (dump_hook ? dump_hook : dump_window_texts)();
        return Outcome::done;
    default: break;
    }
    WindowId top = target_window();
    if (top == no_window) {
        error = "no window is shown";
        return Outcome::failed;
    }
    if (c.kind == Kind::shot) {
        // The window is updated before its buffer is taken, and the flush completes cairo's
        // pending drawing before the PNG writer reads the surface.
        update_window(top);
        cairo_surface_t* buffer = back_buffer(top);
        if (!buffer) {
            error = "the window has no image";
            return Outcome::failed;
        }
        cairo_surface_flush(buffer);
        // Written beside and renamed into place: whoever watches for the
        // file (a test comparing it with the screen) never reads half a
        // picture.
        std::string part = c.text + ".part";
        cairo_status_t status = cairo_surface_write_to_png(buffer, part.c_str());
        if (status != CAIRO_STATUS_SUCCESS) {
            // A failed write leaves no partial file behind.
            std::remove(part.c_str());
            error = "cannot write " + c.text + ": " + cairo_status_to_string(status);
            return Outcome::failed;
        }
        if (std::rename(part.c_str(), c.text.c_str()) != 0) {
            // The reason is taken from errno before remove runs, since remove may change errno.
            error = "cannot write " + c.text + ": " + std::strerror(errno);
            std::remove(part.c_str());
            return Outcome::failed;
        }
        return Outcome::done;
    }
    // Routed with what the display reports, after it.
    // The script's points are in the client area, which scroll bars and a
    // menu band may move within the surface.
    Command placed = c;
    if (c.kind == Kind::click || c.kind == Kind::down || c.kind == Kind::move || c.kind == Kind::up) {
        Point screen = to_screen(top, c.point);
        Rect r = rect_of(top);
        // A point goes to the screen with to_screen, then is made relative to the window's rect:
        // to_screen giving (110, 225) for a window at (100, 200) puts the event at (10, 25) of the
        // surface.
        placed.point = {screen.x - r.x, screen.y - r.y};
    }
    uint64_t now = driver().now_ms();
    // st.pointer carries the mouse position from line to line, so a wheel line acts where the last
    // mouse line left the pointer.
    for (RawEvent e : input_events(placed, surface_of(top), st.pointer)) {
        // Every event of one line carries the same time.
        e.time = now;
        detail::current()->queue.raw.push_back(e);
    }
    return Outcome::injected;
}

}  // namespace

// Returns the bytes the string took, delimiters included, or 0 with error set; out holds the
// decoded text. A braced string counts nesting and keeps the inner braces, so {a{b}c} gives a{b}c
// and takes 7 bytes.
size_t read_string(std::string_view text, std::string& out, std::string& error) {
    out.clear();
    if (text.empty() || (text[0] != '"' && text[0] != '{')) {
        error = "a string starts with \" or {";
        return 0;
    }
    bool braces = text[0] == '{';
    int depth = 1;
    size_t i = 1;
    while (i < text.size()) {
        char b = text[i];
        if (b == '^') {
            // at keeps the caret's place for the message, and i moves on to the escaped byte.
            size_t at = i++;
            uint32_t c = 0;
            if (!read_escape(text, i, c)) {
                // The message shows the escape: through its ')' for a ^( form, at most 10 bytes,
                // or just "^(" when no ')' follows; otherwise the caret and the next byte.
                size_t close = at + 1 < text.size() && text[at + 1] == '(' ? text.find(')', at) : at + 1;
                size_t shown = close == std::string_view::npos ? 2 : std::min<size_t>(close + 1 - at, 10);
                error = "the escape " + std::string(text.substr(at, shown)) + " does not read";
                return 0;
            }
            // An escape adds its code point, UTF-8 encoded. Plain text below is copied byte for
            // byte once it is known to decode.
            utf8::append(out, c);
            continue;
        }
        // Escapes are handled first, so ^" and ^} never close a string.
        if (!braces && b == '"') return i + 1;
        if (braces && b == '{') ++depth;
        if (braces && b == '}' && --depth == 0) return i + 1;
        uint32_t c = 0;
        size_t from = i;
        if (!next_code_point(text, i, c)) {
            error = "the string is not UTF-8";
            return 0;
        }
        out.append(text.substr(from, i - from));
    }
    error = braces ? "the string has no closing }" : "the string has no closing \"";
    return 0;
}

// command is reset first, so a blank line, or one whose first non-blank byte is ';', returns true
// with no command. Only blanks separate words, so type"x" is read as one unknown word.
bool parse_line(std::string_view text, std::optional<Command>& command, std::string& error) {
    command.reset();
    size_t i = 0;
    skip_blanks(text, i);
    if (i == text.size() || text[i] == ';') return true;
    std::string_view word = next_token(text, i);
    for (const Form& form : forms) {
        if (word != form.name) continue;
        Command c;
        c.kind = form.kind;
        // Cleared, so an empty error after a failure means read_arguments had nothing to add, and
        // the usage is shown.
        error.clear();
        if (!read_arguments(form, text, i, c, error)) {
            if (error.empty()) error = std::string("expected ") + form.usage;
            return false;
        }
        command = std::move(c);
        return true;
    }
    error = "no command is called \"" + std::string(word) + "\"";
    return false;
}

// pointer is both read and updated: mouse events move it, and a wheel event takes its position
// from it.
std::vector<RawEvent> input_events(const Command& c, SurfaceId surface, Point& pointer) {
    std::vector<RawEvent> out;
    auto event = [&](K kind) -> RawEvent& {
        RawEvent& e = out.emplace_back();
        e.kind = kind;
        e.surface = surface;
        return e;
    };
    // The key-down carries the character typed; the key-up carries none.
    auto stroke = [&](uint32_t k, uint32_t modifiers, uint32_t character) {
        RawEvent& down = event(K::key_down);
        down.key = k;
        down.modifiers = modifiers;
        down.character = character;
        RawEvent& up = event(K::key_up);
        up.key = k;
        up.modifiers = modifiers;
    };
    auto mouse = [&](K kind, Point at) {
        RawEvent& e = event(kind);
        e.position = at;
        // Presses and releases carry the left button; a move carries none.
        if (kind == K::button_down || kind == K::button_up) e.button = button::left;
        pointer = at;
    };
    using Kind = Command::Kind;
    switch (c.kind) {
    case Kind::type:
        for (size_t i = 0; i < c.text.size();) {
            uint32_t ch = 0;
            // A byte run that does not decode ends the typing there.
            if (!next_code_point(c.text, i, ch)) break;
            // Keyable ASCII becomes a press and release. Anything else (non-ASCII, or control
            // characters other than tab and line ends) becomes a text event carrying its code
            // point.
            if (std::optional<Stroke> s = stroke_for(ch))
                stroke(s->key, s->modifiers, character_of(s->key, s->modifiers));
            else
                event(K::text).character = ch;
        }
        break;
    case Kind::key: stroke(c.key, c.modifiers, character_of(c.key, c.modifiers)); break;
    case Kind::click:
        // A click is a move, a press and a release, all at the same point.
        mouse(K::mouse_move, c.point);
        mouse(K::button_down, c.point);
        mouse(K::button_up, c.point);
        break;
    case Kind::down: mouse(K::button_down, c.point); break;
    case Kind::move: mouse(K::mouse_move, c.point); break;
    case Kind::up: mouse(K::button_up, c.point); break;
    case Kind::wheel: {
        RawEvent& e = event(K::wheel);
        e.position = pointer;
        e.delta = int32_t(c.number) * 120;  // whole notches, as a display counts them in 1/120
        e.modifiers = c.modifiers;
        break;
    }
    // A resize event carries the new width and height in its position.
    case Kind::resize: event(K::resized).position = c.point; break;
    case Kind::close: event(K::close); break;
    // clipboard, wait, after, dump and shot make no events.
    default: break;
    }
    return out;
}

// A null hook restores the default.
void set_exit_hook(ExitHook hook) { exit_hook = hook; }

void set_dump_hook(DumpHook hook) { dump_hook = hook; }

// A line per shown window, top-levels in creation order and each one's
// windows in painting order, line breaks written as the language writes
// them so that a text stays on its line.
void dump_window_texts() {
    for (WindowId top : top_levels()) {
        if (!is_visible(top)) continue;
        for (WindowId w : subtree(top)) {
            if (!is_visible(w)) continue;
            std::string line;
            for (char c : text_of(w)) {
                // Written as read_escape reads them, a newline as ^/ and the caret doubled, so a
                // line break cannot split the text across output lines.
                if (c == '\n') line += "^/";
                else if (c == '^') line += "^^";
                else line += c;
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    std::fflush(stdout);
}

// Every line is parsed before any runs, so a bad line anywhere ends the program with status 1 and
// no line is carried out.
void begin(std::string_view text, const std::string& name) {
    detail::System* s = detail::current();
    if (!s) return;
    detail::ScriptState st;
    st.name = name;
    st.running = true;
    int32_t number = 0;
    // The `<=` adds one last line after a final newline; it is empty and so skipped. An empty text
    // holds no commands, so the first feed finishes with status 0.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++number;
        std::optional<Command> c;
        std::string error;
        if (!parse_line(text.substr(start, end - start), c, error)) {
            report(name, number, error);
            // Installed before finish, so finish stops this script and not one that ran before it.
            s->script = std::move(st);
            finish(1);
            return;
        }
        if (c) {
            // The line number goes with the command for errors reported when it runs.
            c->line = number;
            st.commands.push_back(std::move(*c));
        }
        start = end + 1;
    }
    // Replaces any script that was there.
    s->script = std::move(st);
}

void begin_from_environment() {
    const char* path = std::getenv("VUM_GUI_EVENTS");
    // Nothing happens when VUM_GUI_EVENTS is unset or empty, or when no system is current.
    if (!path || !*path || !detail::current()) return;
    // Read in binary, so "\r\n" lines keep their '\r', which skip_blanks treats as a blank.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    // A file that does not open is reported with errno's reason and ends the program with status 1
    // before any line runs.
    if (!file || file.bad()) {
        report(path, 0, std::string("cannot be read: ") + std::strerror(errno));
        finish(1);
        return;
    }
    begin(text.str(), path);
}

bool scripted() { return script() != nullptr; }

namespace {

// Feeds lines until one must wait. `running`: called by a check of input
// while code runs, which must not sleep out an `after`.
bool feed_lines(int64_t& timeout_ms, bool running) {
    detail::ScriptState* st = script();
    if (!st) return false;
    uint64_t serial = detail::current_serial();
    // A pending after is served first: while code runs it holds every line back; otherwise it is
    // slept out here.
    if (int64_t left = st->resume_real_ns - steady_ns(); left > 0) {
        if (running) return false;
        // The loop waits for nothing but this line: real time passes here,
        // in slices, as a driver's wait does: a signal that breaks waits
        // (SIGTERM, Ctrl-C) ends it, the line still to come.
        constexpr int64_t slice_ns = 20'000'000;
        for (; left > 0; left = st->resume_real_ns - steady_ns()) {
            // Returns with resume_real_ns kept, so the next feed sleeps out the rest.
            if (wait_broken()) return false;
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(left, slice_ns)));
        }
    }
    uint64_t now = driver().now_ms();
    auto hold_until_resume = [&] {
        // A negative timeout_ms, taken as none, or a longer one becomes the time left: resume_at
        // 5000 at now 4200 gives 800.
        auto left = int64_t(st->resume_at - now);
        if (timeout_ms < 0 || timeout_ms > left) timeout_ms = left;
        return false;
    };
    if (now < st->resume_at) return hold_until_resume();
    while (st->next < st->commands.size()) {
        // next moves on before the line runs, so a line that injects, waits or fails is not run
        // again by the next call.
        Command c = st->commands[st->next++];
        std::string error;
        Outcome outcome = run(c, *st, error);
        // A procedure the line reached may have stopped the system.
        if (detail::current_serial() != serial) return true;
        switch (outcome) {
        case Outcome::done: continue;
        case Outcome::injected: return true;
        // now is read again because run set resume_at from a later clock reading, so the time left
        // is measured from a matching moment.
        case Outcome::waiting: now = driver().now_ms(); return hold_until_resume();
        case Outcome::waiting_real:
            // While code runs this returns false; the next feed from the loop meets the block at
            // the top and sleeps out the time.
            if (running) return false;
            // Back at once: the loop looks at its messages, then sleeps here.
            return true;
        case Outcome::failed:
            report(st->name, c.line, error);
            finish(1);
            return true;
        }
    }
    // Every line has run, so the script ends with status 0.
    finish(0);
    return true;
}

}  // namespace

// Called from the event loop: it may sleep out an after line, and a wait lowers timeout_ms.
bool feed(int64_t& timeout_ms) { return feed_lines(timeout_ms, false); }

// Runs lines until one must wait; the timeout that a wait asks for is dropped.
void feed_while_running() {
    int64_t timeout = 0;
    feed_lines(timeout, true);
}

}  // namespace vum::win::events
