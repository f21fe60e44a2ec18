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

// A control's notification (a = the code, b = the control) as an event of
// the control's face.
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

// What other parts of the backend fill in; null members are skipped. The
// focus and an area's scroll bars are served from the start.
struct WindowHooks {
    // The face's `draw` block drawn on the window while its paint runs.
    void (*paint_draw_block)(win::WindowId window, const Cell* face) = nullptr;
    // The keyboard focus given to the face in the window face's `selected`.
    void (*focus_selected)(win::WindowId window) = nullptr;
    // A window face's default font made again for the current DPI.
    void (*default_font)(win::WindowId window) = nullptr;
    // The window's clean-up as it is destroyed, its face still attached.
    void (*cleanup)(win::WindowId window) = nullptr;
    // A button's check state read back into its face (`data`); for a
    // three-state check, the state first moved on to the next.
    void (*sync_check)(win::WindowId control, bool cycle) = nullptr;
    // Whether a radio button is checked.
    bool (*is_checked)(win::WindowId control) = nullptr;
    // The 0-based index a list or combo control has selected, -1 none.
    int32_t (*selected_index)(win::WindowId control) = nullptr;
    // A month calendar's picked day read into its face's `data`.
    void (*calendar_picked)(win::WindowId control) = nullptr;
    // A tab panel's tab about to change (true: kept) and changed, the event
    // to make built from the message.
    bool (*tab_changing)(win::WindowId control, const win::Message& event) = nullptr;
    void (*tab_changed)(win::WindowId control, const win::Message& event) = nullptr;
    // A field's or area's own treatment when it takes the focus, and an
    // area's scroll bars checked again after its text changed.
    void (*text_focused)(win::WindowId control) = nullptr;
    void (*text_changed)(win::WindowId control) = nullptr;
};
WindowHooks& window_hooks();

// The hooks served from the start: the focus handed on to the face a
// window face holds in `selected`, and an area's scroll bars checked
// against its new text. (Their file cannot see the event types, whose
// `focus` is another name for another thing.)
void focus_selected_face(win::WindowId window);
void check_area_bars(win::WindowId control);
// A slider's or scroller's `scroll` notification read into its face's
// facets; false when it makes no `change` (not one of theirs, or the end).
bool sync_control_scroll(const win::Message& message);

}  // namespace vum::view::gui
