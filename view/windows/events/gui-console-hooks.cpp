// The GUI console's ties to the window system. While code runs, no message
// loop does: a ticker thread (platform/interval-ticker.h) sets the
// interrupt word's check bit every 50 ms until the console ends, and at
// that check the console peeks at its window's raw input.
// Ctrl+C and Escape are taken and halt the evaluation, a close request
// halts it and stays queued to be handled as a close, a window whose
// pixels were lost is presented again from its back buffer, and all other
// input stays queued, in order, for the next ask; a paste key among it
// keeps the clipboard's text as the check found it, for the paste that
// key makes when an ask takes it. An event script's lines are fed there
// too. Its `dump` writes the lines of the console's terminal, one line of
// standard output each, as the screen shows them (hidden input as stars).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "base/console-output.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/interrupt.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/interval-ticker.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/event-script.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/backend-state.h"
#include "view/windows/event.h"
#include "view/windows/routine-entry.h"

// The console hooks' state: whether a script's line or a check runs, the
// clipboard texts held for paste keys, a close already turned into a halt.
struct vum::view::gui::ConsoleState {
    bool busy = false;
    std::map<uint32_t, std::string> held_pastes;
    uint32_t last_tag = 0;
    bool close_halted = false;
};

namespace vum::view {

namespace {

using routines::MachineValue;

gui::ConsoleState& console() { return gui::part_of(gui::backend_state().console); }

// `busy` is set while a script's line or a check runs: the Vum code they
// call polls too, and a check there would feed the script's next lines
// from inside the line being run.

struct Busy {
    bool saved = console().busy;
    Busy() { console().busy = true; }
    ~Busy() { console().busy = saved; }
};

void dump_terminal() {
    Busy guard;
    output::flush();
    Cell* fn = context::global_value_address(symbols::make("_gui-console-screen"));
    if (!fn || cell::type(fn) != type_function) return win::events::dump_window_texts();
    gc::Local function(*fn);
    gc::Local name(context::load_word("_gui-console-screen"));
    gc::Local result(Cell{});
    if (!call::Call(&function, &name).run_protected(&result) || cell::type(&result) != type_block) return;
    int32_t count = block_actions::length_from_head(&result);
    for (int32_t i = 0; i < count; i++) {
        const Cell* c = series::cells_head(cell::series_node(&result)) + cell::series_index(&result) + i;
        std::string line = string::is_string_kind(cell::type(c)) ? string::to_utf8(c) : std::string();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
}

constexpr auto check_interval = std::chrono::milliseconds(50);

// True while the console's terminal asks for a line: its own loop takes
// the input then, and a check would take an Escape meant for the prompt.
bool asking() {
    Cell* ctx = context::global_value_address(symbols::make("gui-console-ctx"));
    if (!ctx || cell::type(ctx) != type_object) return false;
    gc::Local object(*ctx);
    gc::Local word(context::load_word("terminal"));
    Cell* terminal = object_type::select_word(&object, &word);
    if (!terminal || cell::type(terminal) != type_object) return false;
    gc::Local term(*terminal);
    gc::Local flag(context::load_word("ask?"));
    Cell* value = object_type::select_word(&term, &flag);
    return value && cell::type(value) == type_logic && cell::logic_value(value);
}

bool halting_key(const win::RawEvent& e) {
    if (e.kind != win::RawEvent::Kind::key_down) return false;
    if (e.key == win::key::escape) return true;
    return e.key == 'C' && (e.modifiers & win::modifier::control) != 0;
}

// A paste key waits in the queue while code runs, maybe for long, and the
// user may copy something else before an ask takes it: what the key
// pastes is the text the clipboard held when the key came, as a typed
// key's character is the one typed then. Each such key is tagged with its
// text here; the console's paste asks for it (held_paste). So is a press
// of the right button, which pastes in the mouse-paste mode.

// The keys that paste in the console's key table (Alt makes them a system
// key, which the terminal never sees), the right button and the middle
// one (which pastes the primary selection).
bool paste_key(const win::RawEvent& e) {
    if (e.kind == win::RawEvent::Kind::button_down)
        return e.button == win::button::right || e.button == win::button::middle;
    if (e.kind != win::RawEvent::Kind::key_down || (e.modifiers & win::modifier::alt)) return false;
    if (e.key == win::key::insert) return (e.modifiers & win::modifier::shift) != 0;
    return e.key == 'V' && (e.modifiers & win::modifier::control) != 0;
}

uint32_t hold_paste(const win::RawEvent& e) {
    if (!paste_key(e)) return 0;
    clip::Content content;
    if (e.kind == win::RawEvent::Kind::button_down && e.button == win::button::middle) {
        if (!win::driver().primary_selection(content.text)) return 0;
    } else if (clip::system_clipboard().read(content) != clip::ReadStatus::ok ||
               content.kind != clip::Content::Kind::text) {
        // Anything but text (files, an image) is read when the key is taken.
        return 0;
    }
    if (++console().last_tag == 0) ++console().last_tag;
    console().held_pastes[console().last_tag] = std::move(content.text);
    return console().last_tag;
}

// A close already turned into a halt: the request stays queued until a
// loop takes it, and must not halt again meanwhile.

void check_input() {
    // A message loop that runs (an actor's code among its messages) takes
    // its input itself.
    if (console().busy || !win::running() || win::loop_depth() > 0 || gui::in_event_loop() || gui::current_message() ||
        asking())
        return;
    Busy guard;
    win::events::feed_while_running();
    if (!win::running()) return;
    win::tag_raw(hold_paste);
    if (!win::running()) return;
    bool close_pending = false;
    for (const win::RawEvent& e : win::pending_raw())
        if (e.kind == win::RawEvent::Kind::close) close_pending = true;
    if (close_pending && !console().close_halted) interrupt::request_halt();
    console().close_halted = close_pending;
    win::RawEvent taken;
    auto wanted = [](const win::RawEvent& e) { return halting_key(e) || e.kind == win::RawEvent::Kind::exposed; };
    while (win::take_raw(wanted, taken)) {
        if (taken.kind == win::RawEvent::Kind::exposed) {
            win::WindowId top = win::window_of_surface(taken.surface);
            if (top != win::no_window) win::present_again(top);
        } else {
            interrupt::request_halt();
        }
    }
}

// checks? [logic!]: the event script's `dump`; with checks?, the checks
// of input while code runs too. The console asks for those once its
// prompt has answered: what it prints before (the banner) is no
// evaluation, and input meanwhile is the prompt's.
MachineValue console_hooks(const MachineValue* args, int32_t) {
    win::events::set_dump_hook(dump_terminal);
    // The ticker ends with the console that started it: a console started
    // again in the same process starts it again.
    if (args[0].integer && !platform::ticker::running()) {
        interrupt::set_check_hook(check_input);
        platform::ticker::start(&interrupt::requested, interrupt::check_bit, check_interval);
    }
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// The text the paste key (or button) being handled found on the
// clipboard, or none when it came while an ask waited (the clipboard is
// read now then). A key taken drops the texts of older keys too: those
// went to no paste (an ask was not waiting for them, or the button
// copied) and never will.
MachineValue held_paste(const MachineValue*, int32_t) {
    const win::Message* m = gui::input_message();
    auto held = m && m->tag ? console().held_pastes.find(m->tag) : console().held_pastes.end();
    if (held == console().held_pastes.end()) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    std::string text = std::move(held->second);
    console().held_pastes.erase(console().held_pastes.begin(), std::next(held));
    *stack::result() = string::from_utf8(text.c_str());
    return {.integer = 0};
}

// The display's primary selection as text, or none.
MachineValue primary_selection(const MachineValue*, int32_t) {
    std::string text;
    if (win::running() && win::driver().primary_selection(text))
        *stack::result() = string::from_utf8(text.c_str());
    else
        cell::make_none(stack::result());
    return {.integer = 0};
}

// face [object!] size [pair!]: the smallest the user may size the
// console's window, told to the window manager as its size hint.
MachineValue minimum_size(const MachineValue* args, int32_t) {
    win::WindowId window = gui::face_handle(args[0].cell);
    if (window != win::no_window && win::running()) {
        double s = gui::scale();
        win::set_minimum_size(window, {int32_t(std::lround(pair_type::x_of(args[1].cell) * s)),
                                       int32_t(std::lround(pair_type::y_of(args[1].cell) * s))});
    }
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// face [object!]: the console's window takes its close box while a modal
// dialog of the console's (its settings) is over it; the dialog closes
// first, as its own close would close it.
MachineValue close_under_modal(const MachineValue* args, int32_t) {
    win::WindowId window = gui::face_handle(args[0].cell);
    if (window != win::no_window && win::running()) win::set_closes_under_modal(window, true);
    cell::make_unset(stack::result());
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view

VUM_VIEW_ROUTINE(vum_view_gui_console_close_under_modal, vum::view::close_under_modal)
VUM_VIEW_ROUTINE(vum_view_gui_console_minimum_size, vum::view::minimum_size)
VUM_VIEW_ROUTINE(vum_view_gui_console_selection, vum::view::primary_selection)
VUM_VIEW_ROUTINE(vum_view_gui_console_hooks, vum::view::console_hooks)
VUM_VIEW_ROUTINE(vum_view_gui_console_held_paste, vum::view::held_paste)
