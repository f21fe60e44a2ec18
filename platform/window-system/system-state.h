// The window system's state: one object that start makes and stop drops,
// holding the window records and classes, the queue, painting and input
// routing. Only the window system's own files include this header; the rest
// of the program reaches windows through the typed calls of windows.h and
// its neighbours, by window id, and never holds a record.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window-system/drivers/display-driver.h"
#include "platform/window-system/event-script.h"
#include "platform/window-system/menus.h"
#include "platform/window-system/timers.h"
#include "platform/window-system/windows.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_region cairo_region_t;
typedef struct _PangoContext PangoContext;

namespace vum::win {
class Loop;
}

namespace vum::win::detail {

// What a control the window system draws keeps beside its window (its
// check, its items, its look: controls/control-class.h), each kind apart,
// made on first use and gone with the window.
struct ControlState {
    virtual ~ControlState() = default;
};

struct WindowRecord {
    WindowRecord() = default;
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;
    ~WindowRecord();  // releases the invalid region and the back buffer

    WindowId id = no_window;
    const WindowClass* window_class = nullptr;
    Procedure procedure = nullptr;
    WindowId parent = no_window;
    WindowId owner = no_window;
    std::vector<WindowId> children;  // bottom first: the order they paint in
    uint32_t style = 0;
    uint32_t control_style = 0;
    Rect rect;  // in the parent's client coordinates; a top-level's on the screen
    bool visible = false;
    bool enabled = true;
    bool being_destroyed = false;
    std::string text{};
    int32_t text_chars = 0;  // text's characters
    size_t text_wide_bytes = 0;  // its bytes past ASCII
    TextChange text_change;  // since its reader last took it
    std::vector<int64_t> extra;
    cairo_region_t* invalid = nullptr;  // window coordinates; null when valid
    // Areas invalidated since the region was last read, folded into it in one
    // union when it is: a union per area grows with the region's rectangles,
    // so a thousand children shown one by one would cost their square.
    std::vector<Rect> pending_invalid;
    ScrollState scroll[2];               // horizontal, vertical
    SurfaceId surface = 0;               // top-levels only
    cairo_surface_t* back_buffer = nullptr;

    // A top-level's state on the screen and the user's moving of it.
    SurfaceState state = SurfaceState::restored;
    Point minimum_size{};
    // The close its frame offers is taken under a modal dialog too: the
    // dialogs over it close first (a program's main window, whose close
    // box ends the program whatever it shows).
    bool closes_under_modal = false;
    bool size_moving = false;
    uint64_t size_move_until = 0;  // the driver's clock: when the burst ends without another move

    int32_t menu_band = 0;               // top-levels only: the height reserved at the top
    std::vector<std::unique_ptr<ControlState>> control;
};

// A loop running on the queue: the window it runs for (none for a loop
// that only a quit ends), and whether it is to end, with the quit's code.
struct LoopFrame {
    uint64_t id = 0;
    WindowId window = no_window;
    bool ended = false;
    int32_t code = 0;
};

struct QueueState {
    std::deque<Message> posted;
    std::vector<LoopFrame> loops;  // the running loops, outermost first
    uint64_t next_loop = 1;
    std::deque<RawEvent> raw;
    uint64_t raw_routed = 0;  // raw events routed so far
    std::deque<Message> input;  // routed, not yet taken
    TimerHeap timers;
    int32_t depth = 0;
};

struct Caret {
    WindowId window = no_window;
    Rect rect;
    bool shown = false;
};

struct PaintState {
    cairo_t* context = nullptr;
    Rect bounds;
    WindowId window = no_window;  // whose client area `context` is on (not a menu band's)
    bool painting = false;
    Caret caret;
};

struct LastPress {
    WindowId window = no_window;
    uint64_t button = 0;
    uint64_t time = 0;
    Point screen{};
};

// A press on a scroll bar, followed until the button is let go: an arrow
// or the trough held, or the thumb dragged.
struct ScrollDrag {
    WindowId window = no_window;
    bool vertical = false;
    bool thumb = false;
    int32_t grab = 0;   // where along the thumb the pointer took it
    int32_t track = 0;  // the position the thumb was dragged to
};

struct InputState {
    WindowId capture = no_window;
    WindowId focus = no_window;
    WindowId active = no_window;
    WindowId leave_watch = no_window;
    LastPress last_press;
    RawEvent routed_press{};  // the last press routed, for repeat_press
    uint32_t buttons_held = 0;  // modifier:: button bits
    ScrollDrag scroll_drag;
    std::string composition;  // what an input method composes, UTF-8
    int32_t composition_caret = 0;
};

// The event script being fed (event-script.h).
struct ScriptState {
    std::string name{};
    std::vector<events::Command> commands;
    size_t next = 0;
    uint64_t resume_at = 0;  // a `wait` holds the next lines until the clock is here
    int64_t resume_real_ns = 0;  // an `after` holds them until the steady clock is here
    Point pointer{};         // in the surface, where the script last put it
    bool running = false;
};

// Menus (menus.cpp): the table of handles, the bars set on top-levels, and
// the tracking that runs while menus are open.
struct MenuRecord {
    bool bar = false;
    bool attached = false;  // some item's submenu: destroyed with that item's menu
    std::vector<menus::Item> items;
};

// One open pop-up menu: the root one first, then each submenu opened from
// the one before.
struct MenuLevel {
    MenuId menu = no_menu;
    WindowId window = no_window;  // its popup top-level
    int32_t selected = -1;
};

struct MenuTracking {
    bool active = false;
    WindowId owner = no_window;
    WindowId bar_window = no_window;  // whose bar is tracked; no_window for a pop-up menu
    int32_t bar_entry = -1;           // the bar's selected entry
    std::vector<MenuLevel> levels;
    bool left_held = false;  // a left press that a release over an item completes
    int32_t chosen = -1;     // the chosen item's identifier
    int32_t hover_level = -1, hover_position = -1;  // a submenu to open when the hover timer fires
    Loop* loop = nullptr;    // the tracking's own loop, while it runs
};

// The menus' text (menus.cpp): the context and line height of the scale
// they were last made for, on a font map of the menus' own, so that
// pictures of menus do not depend on the fonts a program chose.
struct MenuText {
    PangoContext* context = nullptr;
    double context_scale = 0;
    double height_scale = 0;
    int32_t line_height = 0;
    MenuText() = default;
    MenuText(const MenuText&) = delete;
    MenuText& operator=(const MenuText&) = delete;
    ~MenuText();
};

struct MenuState {
    std::map<MenuId, std::unique_ptr<MenuRecord>> table;
    MenuId next = 1;
    std::map<WindowId, MenuId> bars;
    MenuTracking tracking;
    bool alt_alone = false;  // Alt went down and nothing else since: its release selects the bar
    WindowId alt_window = no_window;  // the top-level Alt went down in; a release elsewhere is no tap
    MenuText text;
};

// Class names match whatever their letters' case, however a script spells
// them ("VumTabPanel" and "vumtabpanel" are one class).
struct ClassNameLess {
    static char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
    bool operator()(const std::string& a, const std::string& b) const {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; i++) {
            unsigned char x = (unsigned char)fold(a[i]), y = (unsigned char)fold(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

struct System {
    // Tells this system from one started after it at the same address: a
    // procedure may stop (or restart) the window system while a loop, a
    // paint or a routing step that called it is still on the stack.
    uint64_t serial = 0;
    std::unique_ptr<DisplayDriver> driver;
    std::map<std::string, std::unique_ptr<WindowClass>, ClassNameLess> classes;
    std::vector<std::unique_ptr<WindowRecord>> slots;  // slot i holds id with low half i + 1
    std::vector<uint16_t> generations;
    std::vector<uint32_t> free_slots;
    std::vector<WindowId> top_levels;  // in creation order
    QueueState queue;
    PaintState paint;
    InputState input;
    double metrics_scale = 1.0;  // the first monitor's at start: sizes the scroll bars
    ScriptState script;
    MenuState menus;
};

// The running system, or null before start and after stop.
System* current();
// The running system's serial, or 0 when none runs.
uint64_t current_serial();
// The record of a window (one being destroyed too), or null.
WindowRecord* record(WindowId window);
// Every loop that runs for the window is to end: the window goes.
void end_loops_for(WindowId window);
// The active top-level `gone` was hidden or destroyed: where no window
// manager does it, the next one is activated, its owner first, else the
// newest shown top-level.
void activate_next(WindowId gone, WindowId owner);

// ---- The non-client area (non-client.cpp) ----

// Where the parts of a window lie, in its own coordinates (its rectangle's
// corner at 0, 0): the menu band across the top, the client area, the
// vertical bar at the right, the horizontal one at the bottom, and the
// corner square between the two bars. Parts a window lacks are empty.
struct Frame {
    Rect band, client, vertical, horizontal, corner;
};
Frame frame_of(const WindowRecord& record);
// frame_of(record).client, without laying out the parts a window lacks.
Rect client_of(const WindowRecord& record);
// The thumb of a bar: its place in window coordinates; empty when the bar
// has nothing to scroll or no room for one.
Rect thumb_of(const WindowRecord& record, bool vertical);
// Draws the scroll bars and the band's background on `cr`, which is at the
// window's corner and clipped to what is to be painted.
void paint_non_client(cairo_t* cr, const WindowRecord& record);
// Whether a point of the window's own coordinates is on what the window
// system handles itself: a scroll bar or the corner between two. The band
// is the GUI code's: its mouse messages come as the client area's, above it.
bool on_window_system_part(const WindowRecord& record, Point window_point);
// A press there: a scroll bar's arrow, trough or thumb taken, its first
// `scroll` message made.
void press_non_client(const RawEvent& event, WindowId window, Point window_point, std::deque<Message>& out);
// While a press on a scroll bar is held, every mouse event is the bar's:
// the thumb tracks, a release ends it. `window_point` is in the pressed
// window's own coordinates.
bool scroll_drag_active();
WindowId scroll_drag_window();
void route_scroll_drag(const RawEvent& event, Point window_point, std::deque<Message>& out);

// A window's corner and its client area's corner in its top-level's
// surface.
Point origin_in_surface(WindowId window);
Point client_origin_in_surface(WindowId window);
// Marks part of a window (its own coordinates, the non-client area
// included; null: all of it) to be painted.
void invalidate_frame(WindowId window, const Rect* area = nullptr);

// ---- Menus (menus.cpp) ----

// Draws the top-level's bar in its band; `cr` is at the window's corner.
// False when it has no bar (the band is then the GUI code's to draw).
bool paint_menu_bar(cairo_t* cr, WindowId top_level);
// While menus are tracked, the pointer and the keys are theirs: true when
// the raw event was taken.
bool route_menu_input(const RawEvent& event);
// A window going: a bar set on it is destroyed, and tracking that relies
// on it ends.
void menu_window_gone(WindowId window);
// Keys that open a top-level's bar from its focus (F10, Alt alone): true
// when the bar is to be tracked.
bool menu_key(WindowId window, const Message& message);

// Posts from other threads wait outside the system object, since a thread
// may post while the system stops or before it starts; stop drops them.
void drop_foreign_posts();
// A raw event routed again before any raw event not yet routed.
void route_again(const RawEvent& event);

}  // namespace vum::win::detail
