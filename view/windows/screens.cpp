#include "view/windows/screens.h"

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/pair.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/value-stack.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/routine-entry.h"
#include "view/windows/view-module.h"

namespace vum::view::gui {

struct ScreenState {
    std::vector<MonitorEntry> table;
};

namespace {
ScreenState& screen_state() { return part_of(backend_state().screens); }
}  // namespace

const win::Monitor* nearest_monitor(const std::vector<win::Monitor>& monitors, win::Point p) {
    const win::Monitor* best = nullptr;
    int64_t best_distance = INT64_MAX;
    for (const auto& m : monitors) {
        const win::Rect& a = m.area;
        int64_t dx = p.x < a.x ? int64_t(a.x) - p.x : p.x >= a.right() ? int64_t(p.x) - a.right() + 1 : 0;
        int64_t dy = p.y < a.y ? int64_t(a.y) - p.y : p.y >= a.bottom() ? int64_t(p.y) - a.bottom() + 1 : 0;
        int64_t d = dx * dx + dy * dy;
        if (d < best_distance) best = &m, best_distance = d;
    }
    return best;
}

namespace {

using routines::MachineValue;

// A block of four values per monitor, in the driver's order: origin,
// size in pixels, scale, and the monitor as a handle!.
MachineValue fetch_all_screens(const MachineValue*, int32_t) {
    ensure_window_system();
    std::vector<win::Monitor> monitors = win::driver().monitors();
    screen_state().table.clear();
    block_actions::make_at(stack::result(), int32_t(monitors.size()) * 4);
    gc::Local v(Cell{});
    for (const win::Monitor& m : monitors) {
        screen_state().table.push_back({m.id, m.scale});
        pair_type::make_at(&v, m.area.x, m.area.y);
        block_actions::append_copy(stack::result(), &v);
        pair_type::make_at(&v, m.area.width, m.area.height);
        block_actions::append_copy(stack::result(), &v);
        cell::make_float(&v, m.scale);
        block_actions::append_copy(stack::result(), &v);
        handle::append_to_block(stack::result(), handle::kind_monitor, m.id);
    }
    return {.integer = 0};
}

// The monitor under the pointer, or the nearest: a handle! of its id (0
// only when there is no monitor at all).
MachineValue get_current_screen(const MachineValue*, int32_t) {
    ensure_window_system();
    std::vector<win::Monitor> monitors = win::driver().monitors();
    const win::Monitor* m = nearest_monitor(monitors, win::driver().pointer_position());
    handle::set_result(handle::kind_monitor, m ? m->id : 0);
    return {.integer = 0};
}

// id [integer!]: the size in pixels of the primary monitor (the first the
// driver lists); 0x0 without monitors.
MachineValue get_screen_size(const MachineValue*, int32_t) {
    ensure_window_system();
    std::vector<win::Monitor> monitors = win::driver().monitors();
    if (monitors.empty()) pair_type::make_at(stack::result(), 0, 0);
    else pair_type::make_at(stack::result(), monitors.front().area.width, monitors.front().area.height);
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_fetch_all_screens, vum::view::gui::fetch_all_screens)
VUM_VIEW_ROUTINE(vum_view_get_current_screen, vum::view::gui::get_current_screen)
VUM_VIEW_ROUTINE(vum_view_get_screen_size, vum::view::gui::get_screen_size)
