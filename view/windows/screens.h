// The monitors as the GUI engine sees them: records of origin, size in
// pixels, scale and the monitor's stable id, and the monitor under the
// pointer. The language side turns the records into screen faces.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/window-system/drivers/display-driver.h"

namespace vum::view::gui {

// What the last fetch of the screens found, one entry per monitor.
struct MonitorEntry {
    uint32_t id;
    double scale;
};

// The monitor holding the point, else the nearest one; null without
// monitors.
const win::Monitor* nearest_monitor(const std::vector<win::Monitor>& monitors, win::Point point);

}  // namespace vum::view::gui
