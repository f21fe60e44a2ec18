// The DPI the backend converts sizes with: one current value, set from the
// monitor a window lives on, nested around work done for another window.
// Logical units are 96 per inch; pixels = logical x scale.
#pragma once
#include <cstdint>

#include "platform/geometry.h"
#include "platform/window-system/window-messages.h"

namespace vum::view::gui {

struct DpiState {
    int32_t dpi_x = 96;
    int32_t dpi_y = 96;
    double dpi = 96.0;
    double scale = 1.0;  // dpi / 96
    int32_t depth = 0;   // nesting of push_dpi
};

const DpiState& dpi_state();
inline double scale() { return dpi_state().scale; }

// Makes d current on both axes (a d below 1 is taken as 96).
void set_dpi(int32_t d);

// The DPI of a monitor of the given scale factor.
int32_t dpi_of_scale(double monitor_scale);
// The DPI of the monitor under the pointer (the nearest one).
int32_t cursor_dpi();
// The DPI of the monitor holding the larger part of a screen rectangle,
// or of the nearest one; 96 without monitors.
int32_t dpi_of_screen_rect(const win::Rect& area);
// The DPI of the monitor a window's top-level lies on; the current DPI
// when the window is gone.
int32_t window_dpi(win::WindowId window);
// The id of that monitor, as screen faces hold it in their handle; 0 when
// the window is gone or there are no monitors.
uint32_t window_monitor_id(win::WindowId window);
void set_dpi_of(win::WindowId window);
// The scale of the monitor holding the top-left corner of the window's
// top-level (events are placed by it), else the first monitor's; 1
// without monitors.
double corner_monitor_scale(win::WindowId window);

// A top-level's place on the desktop, in logical units and in pixels. A
// monitor's origin is the same in both (a screen face's offset is its
// origin); from there a unit is the monitor's scale in pixels. A point
// on no monitor goes by the nearest one; without monitors, by the current
// scale.
win::Point desktop_pixels(double x, double y);
void desktop_logical(win::Point pixels, double* x, double* y);

// Work for another window: push makes its DPI current (with no_window only
// counts) and returns the DPI to give back to pop. At the outermost pop
// the active window's DPI is taken when it is visible, else the saved one.
int32_t push_dpi(win::WindowId window);
void pop_dpi(int32_t saved);

// The DPI of the monitor that holds a face's rectangle given in logical
// units: the rectangle in pixels depends on the DPI, so it is asked again
// until it stops changing, four rounds at most.
int32_t dpi_for_rect(double x, double y, double width, double height);

// Logical units and pixels at the current DPI. Pixels are truncated.
int32_t to_pixels(double logical);

}  // namespace vum::view::gui
