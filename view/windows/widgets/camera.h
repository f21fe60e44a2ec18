// The camera face: a VumCamera window that lists the capture devices in
// its face's `data`, captures from the one `selected` names on the
// device's own thread, paints the latest frame as its preview, fitted to
// the window with the frame's aspect kept, and hands single frames to the
// face's `image` (the capture core in platform/camera-capture.h).
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/geometry.h"
#include "platform/window-system/window-messages.h"

namespace vum::view::gui {

// Posted by a capture thread when a frame is stored: the GUI thread picks
// it up (and the newest preview frame) only on this message.
constexpr uint32_t camera_message = win::msg::user + 1;

// At creation: the device names into the face's `data` (a new block),
// then, when `selected` is an integer n, device n - 1 started and its
// aspect ratio written to the `ratio` option when that is a float!. No
// device prints "No video capture hardware" and leaves `data` as it was.
void open_camera(win::WindowId window, const Cell* face);
// Device `index` (0-based) replaces the current one and starts; one
// outside the list raises access cannot-open with index + 1. False when
// the device does not start.
bool select_camera(win::WindowId window, int32_t index);
// `selected` none: the capture stops and its thread is joined.
void stop_camera(win::WindowId window);
// The window's camera record and its thread go (the window's destruction).
void close_camera(win::WindowId window);
// A snapshot into the face's `image`, also left in *result (a cell the
// collector sees that does not move): none at first, then, with a device
// capturing, a new image! of its next frame; none when no frame came
// within 3 s (10 ms steps, on the virtual clock when headless and the
// device is paced by it) or the device went away.
void camera_snapshot(win::WindowId window, const Cell* face, Cell* result);
// The preview placed again for a client area of this size.
void resize_preview(win::WindowId window, int32_t width, int32_t height);

// Where the preview goes in a client area of w x h for frames of aspect
// ratio r (width / height): as large as fits, centred, truncated to whole
// pixels. The whole area for r <= 0.
win::Rect preview_fit(int32_t w, int32_t h, double r);


int64_t camera_procedure(win::WindowId window, const win::Message& message);

}  // namespace vum::view::gui
