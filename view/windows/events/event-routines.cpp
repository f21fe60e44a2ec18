// The routines of event!: event?, send-event-os and find-flag?, and the
// gui-test words that run the loop and open bare windows for tests.
#include <cmath>
#include <string>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/face-flags.h"
#include "view/windows/routine-entry.h"
#include "view/windows/view-module.h"
#include "view/windows/widgets/window-proc.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

namespace {

using routines::MachineValue;

// Logic results go back as a machine word: 1 for true, 0 for false.
MachineValue logic(bool b) { return {.integer = b ? 1 : 0}; }

// Words are compared by their resolved symbol, so two words that resolve to the same symbol count
// as the same flag.
int32_t canonical(const Cell* word) { return symbols::resolve(cell::word_symbol(word)); }

// value [any-type!]
MachineValue event_q(const MachineValue* args, int32_t) { return logic(cell::type(args[0].cell) == type_event); }

// flags [any-type!] flag [any-type!]: whether the flag word is the flags
// word, or one of the words of a flags block.
MachineValue find_flag_q(const MachineValue* args, int32_t) {
    const Cell* flags = args[0].cell;
    const Cell* flag_word = args[1].cell;
    // A flag that is not a word of any kind matches nothing, whatever the flags hold.
    if (!is_all_word_type(cell::type(flag_word))) return logic(false);
    int32_t wanted = canonical(flag_word);
    uint8_t t = cell::type(flags);
    // A single word or lit-word as the flags is compared directly, with no block to search.
    if (t == type_word || t == type_lit_word) return logic(canonical(flags) == wanted);
    if (t != type_block) return logic(false);
    // The search starts at the block's own index, not its head, so items before that position are
    // never looked at.
    int32_t n = block_actions::length_from_head(flags);
    for (int32_t i = 0; i < n; i++) {
        const Cell* item = block_actions::cell_at(cell::series_node(flags), cell::series_index(flags) + i);
        uint8_t it = cell::type(item);
        // Only words and lit-words directly in the block can match; nested blocks and other values
        // are skipped.
        if ((it == type_word || it == type_lit_word) && canonical(item) == wanted) return logic(true);
    }
    return logic(false);
}

// The native window of a face: the handle! its state block starts with.
win::WindowId window_of_face(const Cell* face) {
    // A face is found through its state block; anything that is not an object has no window.
    if (cell::type(face) != type_object) return win::no_window;
    Cell state_word = word::load("state");
    const Cell* state = object_type::select_word(face, &state_word);
    // A missing, non-block or empty state block means the face is not shown yet.
    if (cell::type(state) != type_block || block_actions::length_from_head(state) < 1) return win::no_window;
    const Cell* first = block_actions::cell_at(cell::series_node(state), cell::series_index(state));
    // The first item must be a window-kind handle; handles of other kinds are ignored.
    if (cell::type(first) != type_handle || cell::handle_kind(first) != handle::kind_window) return win::no_window;
    win::WindowId window = cell::handle_data(first);
    // A handle whose window is already destroyed, or one read while the window system is down,
    // yields no_window, so callers never act on a stale id.
    return win::running() && win::is_window(window) ? window : win::no_window;
}

// A type facet that is missing (a negative symbol) never matches the word window.
bool is_window_face(const Cell* face) {
    int32_t window_word = symbols::resolve(symbols::make("window"));
    int32_t type = facet_symbol(face, facet::type);
    return type >= 0 && symbols::resolve(type) == window_word;
}

int32_t to_pixels(double logical, double scale) {
    // Rounds half up, then scales: 10.5 logical at scale 1.5 gives floor(15.75 + 0.5) = 16.
    double pixels = std::floor(logical * scale + 0.5);
    // The result is clamped to 16 bits, because the loop's filter packs a mouse position as two
    // 16-bit halves.
    return pixels > 32767 ? 32767 : pixels < -32768 ? -32768 : int32_t(pixels);
}

// event [event!] post? [logic!]: 1 when the event was sent, 0 when its
// face has no window or its type cannot be sent.
MachineValue send_event_os(const MachineValue* args, int32_t) {
    Cell event = *args[0].cell;
    bool post = args[1].integer != 0;  // a logic! argument comes as a machine word
    // Only events built with the made flag and carrying a target block can be sent; any other
    // event answers 0.
    if (!(event.header & cell::flag_event_made) || !cell::event_target(&event)) return {.integer = 0};
    // The target block holds the face at 0, the offset at 2 and the picked value at 3; gc::Local
    // keeps them held across the calls below.
    uint32_t block = cell::event_target(&event);
    gc::Local face(*block_actions::cell_at(block, 0));
    gc::Local offset(*block_actions::cell_at(block, 2));
    gc::Local picked(*block_actions::cell_at(block, 3));
    win::WindowId window = window_of_face(&face);
    if (window == win::no_window) return {.integer = 0};
    uint32_t type = cell::event_kind(&event);
    uint32_t flags = cell::event_flags(&event);

    win::Message m;
    m.window = window;
    // The range from minimize to restore changes the window's show state rather than making input;
    // post queues a show_state_message, while send applies it at once.
    if (type >= minimize && type <= restore) {
        // Only a window face, and only what its frame offers: no
        // minimising with no-min, maximising only with resize and without
        // no-max.
        if (!is_window_face(&face)) return {.integer = 0};
        WindowExtra* x = extra_of(window);
        uint32_t face_flags = x ? x->face_flags : 0;
        if (type == minimize && (face_flags & face_flag::no_min)) return {.integer = 0};
        if (type == maximize && (!(face_flags & face_flag::resize) || (face_flags & face_flag::no_max)))
            return {.integer = 0};
        if (post) win::post(window, show_state_message, type);
        else show_state(window, type);
        return {.integer = 1};
    }
    // Event flags are turned back into modifier bits, the reverse of the loop's mouse_flags; alt
    // is left out here and added only for key messages.
    uint32_t modifiers = 0;
    if (flags & flag::ctrl) modifiers |= win::modifier::control;
    if (flags & flag::shift) modifiers |= win::modifier::shift;
    if (flags & flag::down) modifiers |= win::modifier::left_button;
    if (flags & flag::alt_down) modifiers |= win::modifier::right_button;
    if (flags & flag::mid_down) modifiers |= win::modifier::middle_button;
    if (flags & flag::aux_down) modifiers |= win::modifier::extra_buttons;
    bool key_message = false;
    switch (type) {
        // A press sets its own button bit as well, so the filter's modifier_flags sees that button
        // held; a release does not set it.
        case down: m.kind = win::msg::button_down, m.a = win::button::left, modifiers |= win::modifier::left_button; break;
        case up: m.kind = win::msg::button_up, m.a = win::button::left; break;
        case mid_down: m.kind = win::msg::button_down, m.a = win::button::middle, modifiers |= win::modifier::middle_button; break;
        case mid_up: m.kind = win::msg::button_up, m.a = win::button::middle; break;
        case alt_down: m.kind = win::msg::button_down, m.a = win::button::right, modifiers |= win::modifier::right_button; break;
        case alt_up: m.kind = win::msg::button_up, m.a = win::button::right; break;
        case aux_down: m.kind = win::msg::button_down, m.a = win::button::extra1, modifiers |= win::modifier::extra_buttons; break;
        case aux_up: m.kind = win::msg::button_up, m.a = win::button::extra1; break;
        case dbl_click: m.kind = win::msg::button_double, m.a = win::button::left, modifiers |= win::modifier::left_button; break;
        case wheel: {
            m.kind = win::msg::wheel;
            // The picked integer counts notches at 120 units each; a picked value that is not an
            // integer gives a zero turn.
            double notches = cell::type(&picked) == type_integer ? cell::get_integer(&picked) : 0;
            m.b = int64_t(notches * 120);
            break;
        }
        // With the away flag the event becomes a mouse_leave, which the filter turns back into an
        // over event with away.
        case over: m.kind = (flags & flag::away) ? win::msg::mouse_leave : win::msg::mouse_move; break;
        case key: m.kind = win::msg::character, m.a = flags & 0xFFFF, key_message = true; break;
        // The low 16 bits hold a character, which key_of_character maps to a key code: 'a' gives
        // 'A', and '\n' gives the enter key.
        case key_down: m.kind = win::msg::key_down, m.a = key_of_character(flags & 0xFFFF), key_message = true; break;
        case key_up: m.kind = win::msg::key_up, m.a = key_of_character(flags & 0xFFFF), key_message = true; break;
        default: return {.integer = 0};
    }
    if (key_message) {
        if (flags & flag::alt) modifiers |= win::modifier::alt;
    } else {
        // The offset is in logical units: a pair or a 2D point is scaled by the monitor scale, and
        // any other value puts the point at 0x0.
        double scale = corner_monitor_scale(window);
        double x = 0, y = 0;
        if (cell::type(&offset) == type_pair) x = pair_type::x_of(&offset), y = pair_type::y_of(&offset);
        else if (cell::type(&offset) == type_point2d) x = point_type::component(&offset, 0), y = point_type::component(&offset, 1);
        m.point = {to_pixels(x, scale), to_pixels(y, scale)};
    }
    m.modifiers = modifiers;
    // Posting leaves the message for the loop to take in its turn; sending runs the filter and the
    // dispatch now.
    if (post) post_synthetic(m);
    else send_synthetic(m, key_message ? int64_t(flags & 0x73C00000) : -1);
    return {.integer = 1};
}

// ---- gui-test: the loop and bare windows ----

// no-wait [logic!]: one pass, or a blocking loop; 1 when a message was taken.
MachineValue do_events_routine(const MachineValue* args, int32_t) {
    // The window system must be up before any loop runs.
    ensure_window_system();
    // Only a logic true gives a single pass; none or any other value runs a blocking loop.
    bool once = cell::type(args[0].cell) == type_logic && cell::logic_value(args[0].cell);
    return {.integer = do_events(once)};
}

MachineValue loop_counts(const MachineValue*, int32_t) {
    // The result is a block of two integers: the loop count, then the exit count.
    Cell* result = stack::result();
    block_actions::make_at(result, 2);
    gc::Local n(Cell{});
    cell::make_integer(&n, loop_count());
    block_actions::append_copy(stack::result(), &n);
    cell::make_integer(&n, exit_count());
    block_actions::append_copy(stack::result(), &n);
    return {.integer = 0};
}

// Test windows get the window system's default handling only, so no face logic runs for them.
int64_t test_window_procedure(win::WindowId window, const win::Message& message) {
    return win::default_procedure(window, message);
}

// size [pair!]: a bare top-level window, shown, active and focused; its
// handle! for a face's state block.
MachineValue open_window(const MachineValue* args, int32_t) {
    ensure_window_system();
    // The class is registered once per backend state; later calls reuse it.
    bool& registered = backend_state().seams.test_class_registered;
    if (!registered)
        registered = win::register_class(win::WindowClass{.name = "VumTestWindow", .procedure = test_window_procedure,
                                                          .background = 0xFFFFFFFF});
    int32_t w = pair_type::x_of(args[0].cell), h = pair_type::y_of(args[0].cell);
    // Each side must be from 1 to 10000 pixels.
    if (w < 1 || h < 1 || w > 10000 || h > 10000) errors::raise(err::script::invalid_arg, args[0].cell);
    // The windows cascade by 40 pixels and wrap every eight: the first opens at 0, the eighth at
    // 280 and the ninth at 0 again.
    int32_t at = 40 * (backend_state().seams.test_windows_opened++ % 8);
    win::WindowId window = win::create_window(win::CreateParams{
        .class_name = "VumTestWindow", .text = "test", .rect = {at, at, w, h}, .visible = true});
    if (window == win::no_window) errors::raise(err::script::invalid_arg, args[0].cell);
    // The new window is made active and given focus, then run_pending handles what that set off
    // before the handle is returned.
    win::input::set_active(window);
    win::input::set_focus(window);
    run_pending();
    handle::set_result(handle::kind_window, window);
    return {.integer = 0};
}

// window [handle!] loop [logic!]: destroys the window; with loop, as a
// window that ran a loop of its own goes, the loop run for it is to end.
MachineValue close_window(const MachineValue* args, int32_t) {
    // The handle must name a live window of the window kind while the window system runs.
    const Cell* h = args[0].cell;
    if (cell::handle_kind(h) != handle::kind_window || !win::running() || !win::is_window(cell::handle_data(h)))
        errors::raise(err::script::invalid_arg, h);
    // Only a logic true counts as the loop flag.
    bool own_loop = cell::type(args[1].cell) == type_logic && cell::logic_value(args[1].cell);
    win::destroy_window(cell::handle_data(h));
    // window_loop_ended(true) lowers the loop count, raises the exit count and ends the innermost
    // blocking loop that has not ended yet.
    if (own_loop) window_loop_ended(true);
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// window [handle! none!]: the window mouse input goes to wherever the
// pointer is, or none to release it.
MachineValue capture(const MachineValue* args, int32_t) {
    ensure_window_system();
    const Cell* h = args[0].cell;
    // A handle takes the capture; none, or any other value, releases it.
    if (cell::type(h) == type_handle) {
        if (cell::handle_kind(h) != handle::kind_window || !win::is_window(cell::handle_data(h)))
            errors::raise(err::script::invalid_arg, h);
        win::input::set_capture(cell::handle_data(h));
    } else {
        win::input::release_capture();
    }
    // Pending work that the capture change set off is run before the routine returns.
    run_pending();
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// Ends the innermost blocking loop, as exit-event-loop does.
MachineValue exit_loop(const MachineValue*, int32_t) {
    ensure_window_system();
    // Without backend state or a running blocking loop, this does nothing.
    end_innermost_loop();
    cell::make_unset(stack::result());
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::gui

// Each routine is exported under its view name; the gui-test names belong to the test words.
VUM_VIEW_ROUTINE(vum_view_event_q, vum::view::gui::event_q)
VUM_VIEW_ROUTINE(vum_view_find_flag_q, vum::view::gui::find_flag_q)
VUM_VIEW_ROUTINE(vum_view_send_event_os, vum::view::gui::send_event_os)
VUM_VIEW_ROUTINE(vum_view_gui_test_do_events, vum::view::gui::do_events_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_loop_counts, vum::view::gui::loop_counts)
VUM_VIEW_ROUTINE(vum_view_gui_test_window, vum::view::gui::open_window)
VUM_VIEW_ROUTINE(vum_view_gui_test_close, vum::view::gui::close_window)
VUM_VIEW_ROUTINE(vum_view_gui_test_exit_loop, vum::view::gui::exit_loop)
VUM_VIEW_ROUTINE(vum_view_gui_test_capture, vum::view::gui::capture)
