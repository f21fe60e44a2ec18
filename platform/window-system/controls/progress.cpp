// PROGRESS: a bar filled in proportion to its position in its range, from
// the left, or from the bottom when vertical.
#include <cairo.h>

#include <algorithm>

#include "platform/window-system/controls/control-class.h"

namespace vum::win::controls::detail {

namespace progress_control {
namespace {

// Range supplies min, max and position, which range_message reads and writes.
struct ProgressState : Range, ControlState {};

struct Progress {
    static constexpr const char* name = progress_class;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
};

void Progress::paint(WindowId window, cairo_t* cr) {
    const ProgressState& s = control_state<ProgressState>(window);
    Rect r = client_rect(window);
    bool vertical = control_style_of(window) & progress_style::vertical;
    fill_rect(cr, 0, 0, r.width, r.height, 0xFFE6E6E6);
    frame_rect(cr, 0, 0, r.width, r.height, 0xFFBCBCBC);
    int32_t length = std::max(0, (vertical ? r.height : r.width) - 2);
    // The product is taken in 64 bits before dividing. With min 0, max 100, position 25 and a
    // width of 202, length is 200 and filled is 50. A range with max not above min draws no fill.
    int32_t filled = s.max > s.min ? int32_t(int64_t(s.position - s.min) * length / (int64_t(s.max) - s.min)) : 0;
    uint32_t colour = is_enabled(window) ? 0xFF06B025 : 0xFFA8A8A8;
    // A vertical bar grows upwards, so its fill starts filled pixels above the bottom inside edge.
    if (vertical) fill_rect(cr, 1, 1 + length - filled, r.width - 2, filled, colour);
    else fill_rect(cr, 1, 1, filled, r.height - 2, colour);
}

int64_t Progress::message(WindowId window, const Message& m) {
    switch (m.kind) {
        // All four range messages share range_message, and anything else goes to the default
        // procedure.
        case controls::msg::set_range:
        case controls::msg::get_range:
        case controls::msg::set_position:
        case controls::msg::get_position: {
            int64_t result;
            range_message(window, control_state<ProgressState>(window), m, &result);
            return result;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace progress_control

void register_progress() { register_control<progress_control::Progress>(); }

}  // namespace vum::win::controls::detail
