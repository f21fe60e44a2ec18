// The message loop, the filter that turns input into events before a
// message is dispatched, key translation, and the call of awake.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/console-output.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "memory/call.h"
#include "memory/cell-slots.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/interrupt.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/event.h"
#include "view/windows/events/event-state.h"
#include "view/windows/face-access.h"
#include "view/windows/face-flags.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/widgets/text-sync.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

namespace {

}  // namespace

// The loop's state (one thread).
struct LoopState {
    int32_t loops = 0;          // loop-count
    int32_t exits = 0;          // exit-count
    int64_t forced_flags = -1;  // imposed on key events by send-event-os; -1 none
    const win::Message* current_msg = nullptr;
    // The message whose events the actors hear: the filter makes most of
    // them before the message is dispatched.
    const win::Message* input_msg = nullptr;
    int32_t running_loops = 0;  // do_events calls running, nested
    int32_t blocking_loops = 0;  // of them, the blocking ones
    int32_t pending_key = -1;
    uint32_t high_surrogate = 0;
    bool ime_composing = false;
    int64_t last_mouse_pos = -1;
    win::WindowId over_window = win::no_window;
    win::WindowId pressed_window = win::no_window;
    win::WindowId released_window = win::no_window;
    win::Point menu_point{};
    int32_t menu_symbol = -1;  // for the menu event being made
    uint32_t depth = 0;        // make-event calls running
    // The one current event record.
    Cell record{};
    // Synthetic messages posted by send-event-os, taken by the loop in
    // their turn: the queue carries only a kind and two words, so the
    // message itself waits here and the queue holds its index.
    std::vector<win::Message> posted;
    std::vector<uint32_t> free_posted;
    // The words of system/view/awake, made on the first call.
    Cell system_word{}, view_word{}, awake_word{};
    // The blocking loops running, innermost last, and the window the next
    // one runs for; whether `view` named that window as its own.
    std::vector<win::Loop*> blocking;
    win::WindowId next_window = win::no_window;
    bool next_window_viewed = false;
    // The cell slots holding the faces of windows destroyed from under
    // them, for the next pass of a loop to unview: a loop of the window
    // system's own (a menu's, a dialog's) may take the message that tells
    // of them.
    std::vector<int32_t> gone;
};

namespace {

LoopState& loop_state() { return part_of(backend_state().loop); }

struct InputMessage {
    const win::Message* saved = loop_state().input_msg;
    explicit InputMessage(const win::Message& m) { loop_state().input_msg = &m; }
    ~InputMessage() { loop_state().input_msg = saved; }
};

constexpr uint32_t posted_event = win::msg::user + 3;
// Wakes the loop: a window went from under its face.
constexpr uint32_t gone_window_event = win::msg::user + 4;

uint32_t modifier_flags(bool keys_only, uint32_t modifiers) {
    uint32_t f = 0;
    if (modifiers & win::modifier::control) f |= flag::ctrl;
    if (modifiers & win::modifier::shift) f |= flag::shift;
    if (modifiers & win::modifier::alt) f |= flag::alt;
    if (keys_only) return f;
    if (modifiers & win::modifier::left_button) f |= flag::down;
    if (modifiers & win::modifier::right_button) f |= flag::alt_down;
    if (modifiers & win::modifier::middle_button) f |= flag::mid_down;
    if (modifiers & win::modifier::extra_buttons) f |= flag::aux_down;
    return f;
}

uint32_t mouse_flags(uint32_t modifiers) {
    uint32_t f = 0;
    if (modifiers & win::modifier::left_button) f |= flag::down;
    if (modifiers & win::modifier::right_button) f |= flag::alt_down;
    if (modifiers & win::modifier::shift) f |= flag::shift;
    if (modifiers & win::modifier::control) f |= flag::ctrl;
    if (modifiers & win::modifier::middle_button) f |= flag::mid_down;
    if (modifiers & win::modifier::extra_buttons) f |= flag::aux_down;
    return f;
}

uint32_t current_key_flags(const win::Message& m) {
    return loop_state().forced_flags >= 0 ? uint32_t(loop_state().forced_flags) : modifier_flags(false, m.modifiers);
}

// The character-key set, by virtual key: the keys whose `key` event comes
// from the character they type.
bool char_key(uint32_t vk) {
    if (vk == 0x08 || vk == 0x09 || vk == 0x0D || vk == 0x1B || vk == 0x20) return true;
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) return true;
    if (vk >= 0x60 && vk <= 0x6F) return vk != 0x6C;
    if ((vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF)) return true;
    return vk == 0xE2 || vk == 0xE3 || vk == 0xE4 || (vk >= 0xE9 && vk <= 0xF5);
}

// The punctuation keys of a US keyboard by their unshifted character.
struct Oem {
    char c;
    uint32_t vk;
};
constexpr Oem oem_keys[] = {
    {';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF},
    {'`', 0xC0}, {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE},
};

// What a character key types unshifted, letters as capitals; 0 for a key
// that types none. The key-down event's key and the key of a character
// (send-event-os) both read this one table.
uint32_t vk_to_char(uint32_t vk) {
    if (vk == 0x08 || vk == 0x09 || vk == 0x0D || vk == 0x1B || vk == 0x20) return vk;
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) return vk;
    if (vk >= 0x60 && vk <= 0x69) return '0' + (vk - 0x60);
    switch (vk) {
        case 0x6A: return '*';
        case 0x6B: return '+';
        case 0x6D: return '-';
        case 0x6E: return '.';
        case 0x6F: return '/';
        default: break;
    }
    for (const Oem& o : oem_keys)
        if (o.vk == vk) return uint32_t(o.c);
    return 0;
}

// The character a key beyond the US keyboard's types unshifted (a capital
// for a letter); 0 for the others. A key-down's key keeps 16 bits.
uint32_t own_character(uint32_t k) {
    uint32_t c = 0;
    if (k >= win::key::layout_character && k <= win::key::layout_character + 0x10FFFF)
        c = case_map::map_char(k - win::key::layout_character, 1);
    else if (k >= win::key::punctuation && k < win::key::punctuation + 0x80 && virtual_key(k) == 0xDF)
        c = k - win::key::punctuation;
    return c > 0xFFFF ? 0xFFFD : c;
}

// Ends with the message's slot filled for the event's readers.
uint32_t take_slot(const win::Message& m) {
    const LoopState& l = loop_state();
    uint32_t slot = l.depth + 1 < message_slot_count ? l.depth + 1 : message_slot_count - 1;
    message_slots()[slot] = MessageSlot{m, l.pending_key, l.high_surrogate, l.menu_point, l.menu_symbol};
    return slot;
}

const Cell* awake_function() {
    LoopState& l = loop_state();
    if (cell::type(&l.system_word) != type_word) {
        l.system_word = word::load("system");
        l.view_word = word::load("view");
        l.awake_word = word::load("awake");
    }
    const Cell* system = context::get_word_value(&l.system_word);
    if (cell::type(system) != type_object) return nullptr;
    const Cell* view = object_type::select_word(system, &l.view_word);
    if (cell::type(view) != type_object) return nullptr;
    return object_type::select_word(view, &l.awake_word);
}

FaceType target_type(const win::Message& m) {
    gc::Local face(Cell{});
    return face_of(message_target_window(m), &face) ? face_type_of(&face) : FaceType::unknown;
}

void report(const Cell* error) {
    if (cell::type(error) != type_error) return;
    std::string text = error::form_report(error);
    output::write_line8(text.data(), int32_t(text.size()));
}

// What the user did to a control reaches its face (its text, then what
// the face's change handler derives and the reactions on it) before any
// actor hears the event, unless the face keeps its text to itself
// (no-sync). An error raised on the way is reported and the event still
// goes out: the control holds what the user typed either way.
void sync_from_control(const win::Message& m) {
    win::WindowId target = message_target_window(m);
    if (target == win::no_window) return;
    if (WindowExtra* x = extra_of(target); x && (x->face_flags & face_flag::no_sync)) return;
    gc::Local error(Cell{});
    cell::make_none(&error);
    auto body = [](void* message) { sync_text(*static_cast<const win::Message*>(message)); };
    win::Message copy = m;
    if (!call::run_stopping_exits(body, &copy, &error)) report(&error);
}

// The face of a window that went from under it leaves its screen through
// unview, as a closed one does: its faces are freed (the loop that ran for
// it ended with the window).
void close_gone_window(int32_t slot) {
    gc::Local face(*slots::address(slot));
    slots::free(slot);
    Cell unview_word = word::load("unview");
    const Cell* unview = context::get_word_value(&unview_word);
    if (!unview || !is_any_function_type(cell::type(unview))) return;
    gc::Local function(*unview);
    gc::Local answer(Cell{});
    trace::Off untraced;
    call::Call call(&function);
    call.refine("only", {&face});
    if (!call::run_stopping_exits(call, &answer)) report(&answer);
}

void close_gone_windows() {
    while (!loop_state().gone.empty()) {
        int32_t slot = loop_state().gone.front();
        loop_state().gone.erase(loop_state().gone.begin());
        close_gone_window(slot);
    }
}

}  // namespace

void window_gone(win::WindowId window) {
    if (win::parent_of(window) != win::no_window) return;
    gc::Local face(Cell{});
    WindowExtra* e = extra_of(window);
    if (!e || !face_of(window, &face) || face_type_of(&face) != FaceType::window) return;
    // The message holds the face from here: the window's destruction
    // would free the slot.
    int32_t slot = e->face_slot;
    e->face_slot = 0;
    loop_state().gone.push_back(slot);
    win::post(win::no_window, gone_window_event, 0, 0);
}

uint32_t virtual_key(uint32_t k) {
    namespace key = win::key;
    if (k < 0x100) return k;  // the ASCII controls, space, digits and capitals are their own
    if (k >= key::f1 && k < key::f1 + 24) return 0x70 + (k - key::f1);
    if (k >= key::keypad_0 && k <= key::keypad_0 + 9) return 0x60 + (k - key::keypad_0);
    if (k >= key::punctuation && k < key::punctuation + 0x80) {
        for (const Oem& o : oem_keys)
            if (uint32_t(o.c) == k - key::punctuation) return o.vk;
        return 0xDF;  // a mark of no key of its own on a US keyboard
    }
    switch (k) {
        case key::left: return 0x25;
        case key::up: return 0x26;
        case key::right: return 0x27;
        case key::down: return 0x28;
        case key::page_up: return 0x21;
        case key::page_down: return 0x22;
        case key::home: return 0x24;
        case key::end: return 0x23;
        case key::insert: return 0x2D;
        case key::delete_key: return 0x2E;
        case key::left_shift: return 0xA0;
        case key::right_shift: return 0xA1;
        case key::left_control: return 0xA2;
        case key::right_control: return 0xA3;
        case key::left_alt: return 0xA4;
        case key::right_alt: return 0xA5;
        case key::left_super: return 0x5B;
        case key::right_super: return 0x5C;
        case key::caps_lock: return 0x14;
        case key::num_lock: return 0x90;
        case key::scroll_lock: return 0x91;
        case key::pause: return 0x13;
        case key::menu: return 0x5D;
        case key::keypad_multiply: return 0x6A;
        case key::keypad_add: return 0x6B;
        case key::keypad_subtract: return 0x6D;
        case key::keypad_decimal: return 0x6E;
        case key::keypad_divide: return 0x6F;
        case key::keypad_enter: return 0x0D;
        default: return 0;
    }
}

uint32_t key_of_character(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return c;
    if (c == '\t' || c == '\r' || c == '\b' || c == 27) return c;
    if (c == '\n') return win::key::enter;
    if (c > ' ' && c < 0x7F) return win::key::punctuation + c;
    if (c >= 0x80 && c <= 0x10FFFF) return win::key::layout_character + case_map::map_char(c, 0);
    return win::key::other;
}

int32_t loop_count() { return loop_state().loops; }
int32_t exit_count() { return loop_state().exits; }

void window_loop_ended(bool end_windowless) {
    loop_state().loops--;
    loop_state().exits++;
    if (!end_windowless) return;
    std::vector<win::Loop*>& running = loop_state().blocking;
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        if (!(*it)->ended()) {
            (*it)->end(0);
            break;
        }
}

bool loop_for_window(win::WindowId window, bool viewed) {
    if (!has_backend_state()) return true;
    if (!viewed && loop_state().next_window_viewed) return false;
    loop_state().next_window = window;
    loop_state().next_window_viewed = viewed;
    return true;
}

void end_innermost_loop() {
    if (has_backend_state() && !loop_state().blocking.empty()) loop_state().blocking.back()->end(0);
}

int32_t make_event(const win::Message& m, uint32_t flags, uint32_t type) {
    uint32_t word3 = 0;
    switch (type) {
        case over: word3 = flags; break;
        case key_down:
        case key_up: {
            uint32_t vk = virtual_key(uint32_t(m.a));
            bool character = char_key(vk) || (type == key_down && loop_state().ime_composing);
            loop_state().pending_key = character ? -1 : int32_t(vk);  // our codes tell left from right already
            if (loop_state().pending_key == -1)
                if (uint32_t c = vk_to_char(vk)) vk = c;
            // A key of another layout, or punctuation a US keyboard lacks,
            // is the character it types, letters as capitals, as any key
            // that types one: its `key` event comes from that character.
            if (uint32_t c = own_character(uint32_t(m.a))) {
                loop_state().pending_key = -1;
                vk = c;
            }
            word3 = current_key_flags(m) | vk;
            break;
        }
        case key: {
            uint32_t f = current_key_flags(m);
            uint32_t c = m.kind == win::msg::character ? uint32_t(m.a) : virtual_key(uint32_t(m.a));
            if (c > 0xFFFF) {
                // A character beyond the first plane carries no modifier.
                loop_state().high_surrogate = c;
                f = 0;
            } else {
                loop_state().high_surrogate = 0;
            }
            word3 = c | f;
            break;
        }
        case down: case up: case mid_down: case mid_up: case alt_down: case alt_up: case wheel: case dbl_click:
            word3 = flags | modifier_flags(false, m.modifiers);
            break;
        case click: word3 = modifier_flags(true, m.modifiers); break;
        case menu: word3 = flags & 0xFFFF; break;
        case select:
            // A drop-down's pick is in its edit already: the face hears of it first.
            if (target_type(m) == FaceType::drop_down) sync_from_control(m);
            word3 = (flags + 1) & 0xFFFF;
            break;
        case change:
            if (target_type(m) == FaceType::tab_panel) word3 = flags & 0xFFFF;
            else if (flags != 0) sync_from_control(m);
            break;
        default: break;
    }
    uint32_t slot = take_slot(m);
    cell::make_event(&loop_state().record, type_event, type, slot, word3);

    const Cell* awake = awake_function();
    if (!awake || !is_any_function_type(cell::type(awake))) return 1;
    gc::Local function(*awake);
    gc::Local event(loop_state().record);
    gc::Local answer(Cell{});
    bool answered;
    struct Depth {
        Depth() { loop_state().depth++; }
        ~Depth() { loop_state().depth--; }
    } nested;
    {
        trace::Off untraced;
        call::Call call(&function);
        call.arg(&event);
        answered = call::run_stopping_exits(call, &answer);
    }
    if (!answered) return 1;
    if (cell::type(&answer) == type_word &&
        symbols::resolve(cell::word_symbol(&answer)) == symbols::resolve(symbols::make("stop")))
        return 0;
    return 1;
}

int32_t make_menu_event(const win::Message& m, int32_t symbol) {
    struct Pick {
        explicit Pick(int32_t s) { loop_state().menu_symbol = s; }
        ~Pick() { loop_state().menu_symbol = -1; }
    } pick(symbol);
    // The flags keep the low 16 bits as ever; the word is read whole from
    // the slot.
    return make_event(m, symbol < 0 ? 0xFFFF : uint32_t(symbol) & 0xFFFF, menu);
}

int32_t pre_dispatch_filter(const win::Message& m) {
    uint32_t flags = mouse_flags(m.modifiers) | modifier_flags(true, m.modifiers);
    switch (m.kind) {
        case win::msg::key_down: {
            if (m.modifiers & win::modifier::alt) return make_event(m, 0, key_down);  // a system key
            int32_t r = make_event(m, 0, key_down);
            int32_t vk = loop_state().pending_key;
            if (r && vk != -1 && vk != 0x10 && vk != 0x11 && !(vk >= 0xA0 && vk <= 0xA5))
                r = make_event(m, 0, key);
            return r;
        }
        case win::msg::key_up: return make_event(m, 0, key_up);
        case win::msg::character:
            loop_state().pending_key = -1;
            return make_event(m, 0, key);
        case win::msg::mouse_move: {
            int64_t position = int64_t(uint32_t(m.point.y) << 16 | (uint32_t(m.point.x) & 0xFFFF));
            if (position == loop_state().last_mouse_pos) return 0;
            loop_state().last_mouse_pos = position;
            // A face with the all-over flag hears every move (the console's
            // text follows a drag with it); the others only the entry.
            const WindowExtra* x = extra_of(m.window);
            bool all_over = x && (x->face_flags & face_flag::all_over);
            if (win::is_enabled(m.window) && (m.window != loop_state().over_window || all_over)) {
                if (m.window != loop_state().over_window) win::input::track_leave(m.window);
                make_event(m, flags, over);
            }
            loop_state().over_window = m.window;
            return 1;
        }
        case win::msg::mouse_leave:
            loop_state().last_mouse_pos = -1;
            make_event(m, flags | flag::away, over);
            if (m.window == loop_state().over_window) loop_state().over_window = win::no_window;
            return 1;
        case win::msg::button_down:
            switch (m.a) {
                case win::button::left: {
                    loop_state().pressed_window = m.window;
                    int32_t r = make_event(m, flags, down);
                    loop_state().pressed_window = win::no_window;
                    return r;
                }
                case win::button::right:
                    if (win::input::capture() != win::no_window) return 1;
                {
                    loop_state().menu_point = m.point;
                    win::WindowId window = m.window;
                    int32_t r = make_event(m, flags, alt_down);
                    // The face's context menu opens at the press.
                    win::WindowId target = win::is_window(window) ? message_target_window(m) : win::no_window;
                    if (target != win::no_window && show_context_menu(target, win::to_screen(window, m.point)))
                        r = 0;
                    return r;
                }
                case win::button::middle: return make_event(m, flags, mid_down);
                default: return make_event(m, flags, aux_down);
            }
        case win::msg::button_up:
            switch (m.a) {
                case win::button::left: {
                    loop_state().released_window = m.window;
                    int32_t r = make_event(m, flags, up);
                    loop_state().released_window = win::no_window;
                    return r;
                }
                case win::button::right: return make_event(m, flags, alt_up);
                case win::button::middle: return make_event(m, flags, mid_up);
                default: return make_event(m, flags, aux_up);
            }
        case win::msg::button_double:
            if (m.a != win::button::left) return 1;
            make_event(m, 0, down);
            make_event(m, flags, dbl_click);
            return 1;
        case win::msg::wheel:
            if (m.a == 1) return 1;  // horizontal: passes undisturbed
            return make_event(m, mouse_flags(m.modifiers), wheel);
        case win::msg::composition_start: loop_state().ime_composing = true; return 1;
        case win::msg::composition_end: loop_state().ime_composing = false; return 1;
        default: return 1;
    }
}

int32_t do_events(bool no_wait) {
    // The caller's forced flags come back however the loop is left.
    struct Forced {
        int64_t saved = loop_state().forced_flags;
        ~Forced() { loop_state().forced_flags = saved; }
    } forced;
    struct Running {
        bool blocking;
        explicit Running(bool b) : blocking(b) {
            ++loop_state().running_loops;
            if (blocking) ++loop_state().blocking_loops;
        }
        ~Running() {
            --loop_state().running_loops;
            if (blocking) --loop_state().blocking_loops;
        }
    } running(!no_wait);
    // A blocking loop's place among the window system's loops: it ends
    // when its window goes or a quit is posted for it, never at a quit
    // meant for another loop.
    std::optional<win::Loop> loop;
    struct Listed {
        win::Loop* loop = nullptr;
        ~Listed() {
            if (loop) std::erase(loop_state().blocking, loop);
        }
    } listed;
    if (!no_wait) {
        win::WindowId window = loop_state().next_window;
        loop_state().next_window = win::no_window;
        loop_state().next_window_viewed = false;
        loop.emplace(window);
        listed.loop = &*loop;
        loop_state().blocking.push_back(listed.loop);
    }
    loop_state().forced_flags = -1;
    int32_t result = 0;
    // A halt asked for by a signal that a guard stopped (do-safe, or the
    // guard around awake) ends the blocking loop, and is asked for again
    // as the loop ends: the code that ran the loop halts too.
    uint32_t signal_halts = interrupt::signal_halts_taken();
    if (!no_wait) loop_state().loops++;
    for (;;) {
        close_gone_windows();
        win::Message m;
        if (no_wait) {
            if (!win::running() || !win::peek(m, true)) break;
            if (m.kind == win::msg::quit) break;  // the blocking loop's end: it stays for that loop
        } else if (!win::running() || !win::get(m)) {
            break;
        }
        result = 1;
        if (m.kind == gone_window_event) {
            close_gone_windows();
            if (no_wait) break;
            continue;
        }
        if (m.kind == posted_event) {
            if (m.a >= loop_state().posted.size()) continue;
            uint32_t index = uint32_t(m.a);
            m = loop_state().posted[index];
            loop_state().free_posted.push_back(index);
            if (m.kind == win::msg::mouse_move) loop_state().last_mouse_pos = -1;
        }
        InputMessage input(m);
        if (pre_dispatch_filter(m) > 0) {
            const win::Message* saved = loop_state().current_msg;
            loop_state().current_msg = &m;
            win::translate(m);
            win::dispatch(m);
            loop_state().current_msg = saved;
        }
        if (no_wait) break;
        if (interrupt::signal_halts_taken() != signal_halts) loop->end(0);
    }
    // The faces of windows that went as the loop ended leave their screen
    // before the code that ran the loop goes on.
    if (win::running()) close_gone_windows();
    if (!no_wait && interrupt::signal_halts_taken() != signal_halts) interrupt::request_halt_by_signal();
    if (!no_wait && loop_state().exits > 0) loop_state().exits--;
    return result;
}

void post_synthetic(const win::Message& m) {
    uint32_t index;
    if (!loop_state().free_posted.empty()) {
        index = loop_state().free_posted.back();
        loop_state().free_posted.pop_back();
        loop_state().posted[index] = m;
    } else {
        index = uint32_t(loop_state().posted.size());
        loop_state().posted.push_back(m);
    }
    win::post(m.window, posted_event, index, 0);
}

void send_synthetic(const win::Message& m, int64_t forced) {
    if (m.kind == win::msg::mouse_move) loop_state().last_mouse_pos = -1;
    struct Forced {
        int64_t saved = loop_state().forced_flags;
        ~Forced() { loop_state().forced_flags = saved; }
    } restore;
    if (forced >= 0) loop_state().forced_flags = forced;
    InputMessage input(m);
    if (pre_dispatch_filter(m) > 0) {
        const win::Message* saved = loop_state().current_msg;
        loop_state().current_msg = &m;
        win::dispatch(m);
        loop_state().current_msg = saved;
    }
}

const win::Message* current_message() { return loop_state().current_msg; }
const win::Message* input_message() { return loop_state().input_msg; }
bool in_event_loop() { return loop_state().running_loops > 0; }
bool in_blocking_loop() { return loop_state().blocking_loops > 0; }
void set_forced_flags(int64_t flags) { loop_state().forced_flags = flags; }
int64_t get_forced_flags() { return loop_state().forced_flags; }

void forget_window_under_pointer(win::WindowId window) {
    if (!has_backend_state() || loop_state().over_window != window) return;
    loop_state().over_window = win::no_window;
    loop_state().last_mouse_pos = -1;
}

void settle_pending_press() {
    if (loop_state().pressed_window != win::no_window && win::is_window(loop_state().pressed_window)) {
        const win::WindowClass* c = win::class_of(loop_state().pressed_window);
        WindowExtra* e = extra_of(loop_state().pressed_window);
        if (c && c->name == class_names::base && e) {
            --e->capture_count;
            return;
        }
    }
    loop_state().pressed_window = win::no_window;
}

}  // namespace vum::view::gui
