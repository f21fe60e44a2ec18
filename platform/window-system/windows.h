// The window system's records and tree. A window is a 32-bit id into a
// table of records that only the window system touches: its class and procedure, parent, owner, children in
// z-order, style, rectangle, visibility, enabled state, text, the extra
// slots its class asks for, its invalid region, scroll-bar state and, for a
// top-level, its display surface and back buffer. Everything here runs on
// the one thread that started the window system.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window-system/drivers/display-driver.h"
#include "platform/geometry.h"
#include "platform/window-system/window-messages.h"

namespace vum::win {

using Procedure = int64_t (*)(WindowId window, const Message& message);

namespace class_style {
enum : uint32_t {
    double_clicks = 0x1,  // a quick second press comes as button_double
};
}

namespace style {
enum : uint32_t {
    child = 0x1,          // lives inside its parent; otherwise a top-level with a surface
    transparent = 0x2,    // paints over what is below it: its parent paints first
    clip_children = 0x4,  // reserved for the GUI code; painting always composites
    horizontal_scroll = 0x10,  // a scroll bar along the bottom, inside the window
    vertical_scroll = 0x20,    // a scroll bar along the right, inside the window
    // A top-level for menus and drop-down lists: no frame, no taskbar
    // entry, never active nor focused (keys stay with the focus it opened from).
    popup = 0x40,
    // How a top-level's surface looks, read when it gets its surface.
    resizable = 0x10000,   // the user may size it by its border
    borderless = 0x20000,  // no frame or title bar
    fullscreen = 0x40000,  // covers its monitor
    no_minimize = 0x80000,    // the frame offers no minimise button
    no_maximize = 0x100000,   // ... no maximise button
    no_close = 0x200000,      // ... no close button
    thin_border = 0x400000,   // a thin border and no title bar
};
}

struct WindowClass {
    std::string name{};
    Procedure procedure = nullptr;
    uint32_t class_style = 0;
    uint32_t background = 0;  // 0xAARRGGBB filled before a paint; alpha 0: none
    Cursor cursor = Cursor::arrow;
    int32_t extra_slots = 0;
    // All that `procedure` does with text_changed, callable without the
    // message: set_text calls it instead of sending when the window's
    // procedure is still its class's, as then nothing else can see the
    // message. A class that puts a procedure in front keeps it only when
    // that procedure passes text_changed on untouched.
    void (*text_changed)(WindowId window) = nullptr;
};

struct ScrollState {
    int32_t min = 0, max = 0, page = 0, position = 0;
};

// ---- The system ----

// Starts the window system on the calling thread with a driver (the one
// make_display_driver chooses when none is given). Starting again first
// stops what runs.
void start(std::unique_ptr<DisplayDriver> driver = nullptr);
// Destroys every window, then drops the whole state (queue, timers, paint,
// input, classes) and closes the driver.
void stop();
bool running();
// The running system's driver. Asking before start (or after stop) is a
// fault of the caller: it ends the program with a message saying so.
DisplayDriver& driver();

// ---- Classes ----

// False when the name is taken or the class has no procedure.
bool register_class(const WindowClass& window_class);
// A class that is `base` under another name, with `procedure` in front when
// one is given. Returns the base's procedure (for the new one to call), or
// null when the base is unknown or the name taken.
Procedure superclass(const std::string& name, const std::string& base, Procedure procedure);
bool unregister_class(const std::string& name);
const WindowClass* find_class(const std::string& name);

// ---- Records and tree ----

struct CreateParams {
    std::string class_name{};
    std::string text{};
    uint32_t style = 0;
    Rect rect{};
    WindowId parent = no_window;  // required for a child
    WindowId owner = no_window;   // a top-level destroyed with its owner, kept above it
    bool visible = false;
    int64_t create_data = 0;      // handed to the procedure with `created` (a)
    Point minimum_size{};         // a top-level's smallest width (x) and height (y) for the user; 0: any
    uint32_t control_style = 0;   // what a control of the class is to be (controls/controls.h)
};

// no_window when the class is unknown, a child has no live parent, or the
// display gives a top-level no surface (its driver then tells why).
WindowId create_window(const CreateParams& params);
// A top-level's smallest size for the user (x: width, y: height; 0: any).
void set_minimum_size(WindowId window, Point size);
// Whether a top-level takes the close its frame offers while a modal
// dialog it owns disables it (the dialogs over it are closed first); by
// default it refuses it.
void set_closes_under_modal(WindowId window, bool closes);
bool closes_under_modal(WindowId window);
// Sends `destroying` parents first, destroys owned top-levels, then sends
// `destroyed` and frees records children first.
void destroy_window(WindowId window);
bool is_window(WindowId window);

WindowId parent_of(WindowId window);
WindowId top_level_of(WindowId window);
// is_window, then the rectangle of the window's top-level (the screen's
// coordinates), in one walk: false for a window that is not live.
bool live_top_level_rect(WindowId window, Rect* rect);
const std::vector<WindowId>& children_of(WindowId window);
std::vector<WindowId> top_levels();
WindowId window_of_surface(SurfaceId surface);
// The window and its descendants in painting order.
std::vector<WindowId> subtree(WindowId window);

// A window's record is the window system's own; these read and change it
// by id. Reads of a window that is gone give the empty value.
const WindowClass* class_of(WindowId window);
Procedure procedure_of(WindowId window);
Procedure set_procedure(WindowId window, Procedure procedure);
WindowId owner_of(WindowId window);
uint32_t style_of(WindowId window);
SurfaceId surface_of(WindowId window);  // a top-level's; 0 for a child
int64_t extra(WindowId window, int32_t slot);
// The last of the window's extra slots (the one a class made over another
// keeps for itself), in one look-up; 0 for a window without slots.
int64_t last_extra(WindowId window);
// is_window and last_extra in one look-up: false for a window that is not
// live; for one that is, its last slot (0 without slots) in *last.
bool live_last_extra(WindowId window, int64_t* last);
void set_extra(WindowId window, int32_t slot, int64_t value);
void set_text(WindowId window, const std::string& text);
// The bytes from..to of the window's text (its characters from_char..
// to_char) replaced in place, as set_text would set the whole: a long text
// edited a little is not copied.
void replace_text(WindowId window, size_t from, size_t to, const std::string& piece, int32_t from_char,
                  int32_t to_char);
const std::string& text_of(WindowId window);
// Its text's characters.
int32_t text_length(WindowId window);
// Whether its text is all ASCII, known without reading it.
bool text_is_ascii(WindowId window);
// How a window's text changed since its reader last took the change: all
// of it (set anew, or never taken), or only what lies between the bytes
// and characters kept at its head and at its tail. A reader keeping its
// own copy of a long text so mends only what an edit touched.
struct TextChange {
    bool whole = true;
    size_t head_bytes = 0, tail_bytes = 0;
    int32_t head_chars = 0, tail_chars = 0;
    int32_t taken_chars = 0;  // the text's characters when it was last taken
    uint64_t mark = 0;        // what the reader gave when it last took it
};
// The change since the last take; the next counts from now, and gets `mark`.
TextChange take_text_change(WindowId window, uint64_t mark);
void set_style(WindowId window, uint32_t style);
// The class's own style word: which kind of button, an edit's options.
uint32_t control_style_of(WindowId window);
void set_control_style(WindowId window, uint32_t style);
ScrollState scroll_state(WindowId window, bool vertical);
// Kept within the range (the position at most max - page + 1); the bar is
// drawn again.
void set_scroll_state(WindowId window, bool vertical, const ScrollState& state);

// ---- Geometry ----

Rect rect_of(WindowId window);                 // in the parent (the screen for a top-level)
// At 0, 0: the window less its non-client area. Client coordinates (of
// points, painting, children's rectangles, mouse messages) start at the
// client area's corner.
Rect client_rect(WindowId window);
Point to_screen(WindowId window, Point point);  // from client coordinates
Point from_screen(WindowId window, Point point);
Point map_point(WindowId from, WindowId to, Point point);
// The rectangle in its top-level's coordinates, cut by every ancestor.
Rect visible_rect_in_top_level(WindowId window);

void move_window(WindowId window, const Rect& rect);
// Several moves applied together: one invalidation of what they uncover
// and cover, `moved`/`resized` sent after the last.
class MoveBatch {
public:
    void add(WindowId window, const Rect& rect) { moves_.push_back({window, rect}); }
    void apply();

private:
    struct Move {
        WindowId window;
        Rect rect;
    };
    std::vector<Move> moves_;
};
// A new parent (no_window makes a top-level); the window goes on top of
// its new siblings. False when the new parent is the window or inside it.
// A hidden window made a top-level gets its surface when it is first
// shown, so a window taken out of its parent shows nothing meanwhile.
bool set_parent(WindowId window, WindowId parent);
// Raises the window to the top of its siblings (or lowers it to the bottom).
void restack(WindowId window, bool to_top);

// A top-level without a surface yet gets one as it is shown.
void show_window(WindowId window, bool shown);
bool is_visible(WindowId window);  // it and every ancestor shown
void enable_window(WindowId window, bool enabled);
bool is_enabled(WindowId window);  // it and every ancestor enabled

// The deepest shown window under a client point of `window` that does not
// answer hit::transparent, or `window` itself, or no_window outside it. A
// point on a window's non-client area is that window's.
WindowId window_from_point(WindowId window, Point point);
// The same for a point of a top-level's surface.
WindowId window_at(WindowId top_level, Point point);

// ---- Top-level states ----

// Minimises, maximises or restores a top-level: the display is asked, and
// the window gets state_changed at once (a hidden window is not minimised);
// the display's later report of the same state changes nothing.
void set_window_state(WindowId window, SurfaceState state);
// The state the display last reported (restored for a child or a gone window).
SurfaceState window_state(WindowId window);
// Between a top-level's size_move_begin and size_move_end.
bool is_size_moving(WindowId window);

// ---- The non-client area ----

// Scroll bars (style::horizontal_scroll, vertical_scroll) and a top-level's
// menu band lie inside the window's rectangle, outside its client area.
// The window system draws the bars in its own theme and turns presses and
// drags on them into `scroll` messages; the GUI code draws the band when
// sent msg::paint_menu_band. A window whose client area changes size with
// them is sent `resized`.

// The thickness of a scroll bar: 17 pixels at scale 1.0.
int32_t scroll_bar_size();
// Where a window's bar has its thumb, in window coordinates; empty when
// the bar is not shown or has nothing to scroll.
Rect scroll_thumb(WindowId window, bool vertical);
// Reserves `height` pixels across the top of a top-level (0: none). False
// for a child or a window that is gone.
bool set_menu_band(WindowId top_level, int32_t height);
int32_t menu_band_of(WindowId window);
// The same, the window growing or shrinking by the band's change so that
// its client area keeps its size (it is sent no `resized`).
bool set_menu_band_around_client(WindowId top_level, int32_t height);

// ---- Messages ----

// Calls the window's procedure now; 0 for a dead window.
int64_t send(WindowId window, uint32_t kind, uint64_t a = 0, int64_t b = 0);
int64_t send_message(const Message& message);
int64_t default_procedure(WindowId window, const Message& message);

}  // namespace vum::win
