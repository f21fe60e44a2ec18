// The procedure of window and panel faces: the window system's messages
// that do not pass through the loop's input filter become events (close,
// move, resize, focus, scrolling, control notifications), and the face's
// offset and size follow the native window, its DPI included. Also the
// face timers that make `time` events.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/window-system/windows.h"

namespace vum::view::gui {

int64_t window_procedure(win::WindowId window, const win::Message& message);

// Writes the face's `offset` (moved: the window's new origin) or `size`
// (resized: its client size) in logical units at the window's DPI; a
// size is a pair! when the face keeps one, else a point2D!. Returns the
// pixel point written.
win::Point update_face_geometry(win::WindowId window, const Cell* face, uint32_t kind, win::Point pixels);

// A minimise, maximise or restore request (the event type minimize,
// maximize or restore) for a top-level.
void show_state(win::WindowId window, uint32_t request);
// The message a posted request comes in: a = the event type.
constexpr uint32_t show_state_message = win::msg::user + 2;

// Places every child window of a pane from its face's offset and size at
// the current DPI, in one batch, nested panes after their own place.
void rescale_pane(win::WindowId window);
// A top-level shown or moved: its face joins the screen of the monitor it
// lies on, and is laid out again when that monitor's DPI is another.
void follow_monitor(win::WindowId window);

// A control's notification (a = the code, b = the control) as an event of
// the control's face: the kind of the face hears it first (its row's
// notified hook), then it is what any control's notification makes.
void command_to_event(win::WindowId window, const win::Message& message);
// A command message to a face's window: a menu's choice, a tab control's
// notification (true: answered with *result) or a control's event (false:
// the default handling follows).
bool command_message(win::WindowId window, const win::Message& message, int64_t* result);
// A slider's or scroller's `scroll` notification: its facets, its `change`.
void control_scroll_to_event(const win::Message& message);
// A tab control's notifications: nonzero from tab_changing keeps the tab.
int64_t tab_notification(const win::Message& message);

// The timer of a face's `rate`: ticks every `interval_ms` as `time` events
// of the window; stopping a window that has none does nothing.
constexpr uint64_t face_timer_id = 0x52415445;
void start_face_timer(win::WindowId window, uint64_t interval_ms);
void stop_face_timer(win::WindowId window);
void timer_callback(win::WindowId window, const win::Message& message);

// The notification codes of the controls, as command messages carry them.
namespace notify {
enum : uint64_t {
    clicked = 0,        // a button pushed
    selection = 1,      // a list's or combo's selection changed
    focus = 3,          // a combo or radio took the focus
    combo_lost_focus = 4,
    list_lost_focus = 5,  // also a combo's edit text changed
    text_focus = 0x100,
    text_lost_focus = 0x200,
    text_changed = 0x300,
    calendar_changed = uint64_t(-749),  // a day picked on a month calendar
    tab_changed = uint64_t(-551),
    tab_changing = uint64_t(-552),
};
}

// The flags of a `change` event that first reads the control's text back
// into its face.
constexpr uint32_t sync_text_change = 0xFFFF;

// The face helpers the procedure calls: the focus handed on to the face a
// window face holds in `selected`, and an area's scroll bars checked
// against its new text. (They live apart because their file cannot see
// the event types, whose `focus` is another name for another thing.)
void focus_selected_face(win::WindowId window);
void check_area_bars(win::WindowId control);
// A slider's or scroller's `scroll` notification read into its face's
// facets; false when it makes no `change` (not one of theirs, or the end).
bool sync_control_scroll(const win::Message& message);

}  // namespace vum::view::gui
