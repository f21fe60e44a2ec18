// What the backend keeps for each of its windows, beside the window
// system's own record: one struct, a field per meaning, so that a field
// one face type uses never stands for another type's (a rich-text
// window's clean-up never destroys a caret it does not own). The window's
// last extra slot holds the record's number in the backend's table, from
// `created` to `destroyed`; a class made from a control keeps the slots
// below it for the control.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/geometry.h"
#include "platform/window-system/window-messages.h"

namespace vum::view::gui {

// What a size-move event last was: the end of the user's drag reports it.
enum class SizeMove : uint8_t { none, moving, resizing };

struct WindowExtra {
    win::WindowId window = win::no_window;  // the window the record is of
    // The face: its index in the cell-slot table, 0 until attached and
    // again once the slot is freed (the window then has no face).
    int32_t face_slot = 0;
    uint32_t face_flags = 0;     // the get-flags mask of its `flags` facet
    int64_t widget = 0;          // per-type record: list data, an inner window, a camera
    bool closes_silently = false;  // a close destroys it with no `close` event
    win::Point client_origin{};  // the client corner inside the window's rectangle
    bool frame_known = false;
    win::Point frame_offsets{};  // the client corner's distance from the frame's
    bool size_is_pair = false;   // the face's `size` is a pair!, else a point2D!
    bool owns_caret = false;     // the caret is this window's, destroyed with it
    bool caret_shown = false;
    SizeMove last_size_move = SizeMove::none;
    win::WindowId companion = win::no_window;  // a layered base face's companion
    win::WindowId host = win::no_window;       // the window a companion stands for
    uint32_t cursor = 0;           // the cursor the face asked for, 0 the class's
    bool cursor_is_own = false;    // the face sets its cursor itself
    uint64_t cursor_image = 0;     // a colour cursor made for the face, destroyed with it
    int64_t font = 0;              // a window face's own font
    int32_t capture_count = 0;     // balanced captures of a base face
    bool takes_ime = false;        // an input method's composition makes `ime` events
    int32_t dialog_depth = 0;      // a file dialog open over a base face
    void* render_target = nullptr;
    void* draw_session = nullptr;
    // The images its last paint drew: each one's drawing-cache token and
    // how often that token had been let go then.
    std::vector<std::pair<uint32_t, uint32_t>> drawn_images;
    bool hidden_until_shown = false;
    int32_t dpi = 0;               // the DPI its face's geometry was last laid out at
    // A top-level's offset as last set, and the pixels it was placed at:
    // read back while the window is still there, it is the offset set.
    bool placed = false;
    double placed_x = 0, placed_y = 0;
    win::Point placed_at{};
    bool timer_running = false;    // the face's `rate` timer is set
    // The face's type as last found from its `type` word (the word's
    // symbol beside it): an update asks it of every face it touches.
    int32_t type_symbol = -1;
    int8_t face_type = -1;
    uint32_t native_style = 0;     // the styles the face's type and flags asked for
    uint32_t native_ex_style = 0;
};

// The window's record, also while the window is being destroyed; null
// for a window that is gone or none of ours.
WindowExtra* extra_of(win::WindowId window);
// Whether the window is live (win::is_window), and if so its record
// (null when it has none of ours) in *extra: one look-up of the window.
bool live_extra(win::WindowId window, WindowExtra** extra);
// Makes the record of a new window of one of our classes (at `created`).
WindowExtra* attach_extra(win::WindowId window);
// Frees it (at `destroyed`); the slot is cleared first.
void release_extra(win::WindowId window);

// The number of extra slots each class of ours asks for beyond the
// control's it is made from.
constexpr int32_t extra_slots = 1;

}  // namespace vum::view::gui
