// The gui-test words of the fake cameras: devices that replace the real
// ones, paced by the headless driver's virtual clock or running in real
// time on their own threads, and the faults a test gives them.
#include <string>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/camera-capture.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/windows.h"
#include "view/windows/routine-entry.h"
#include "view/windows/test-seams/gui-test-shared.h"
#include "view/windows/view-module.h"

namespace vum::view {

namespace {

using routines::MachineValue;

void check_range(const Cell* value, int32_t low, int32_t high) {
    int32_t n = cell::get_integer(value);
    if (n < low || n > high) errors::raise_out_of_range(value);
}

// count [integer!] fps [integer! none!] mjpeg [block! none!]: count fake
// devices from now on; with fps, that many frames a second in real time,
// else 30 on the virtual clock, which then carries them along as it moves;
// those numbered (from 1) in mjpeg offer only Motion-JPEG frames.
MachineValue cameras(const MachineValue* args, int32_t) {
    win::HeadlessDriver& driver = headless();
    check_range(args[0].cell, 0, 64);
    const Cell* fps = args[1].cell;
    bool real_time = cell::type(fps) == type_integer;
    if (real_time) check_range(fps, 1, 100000);
    uint64_t mjpeg_only = 0;
    if (cell::type(args[2].cell) == type_block) {
        const Cell* which = args[2].cell;
        for (int32_t i = 0, n = block_actions::length_from_head(which); i < n; i++) {
            const Cell* device = block_actions::cell_at(cell::series_node(which), cell::series_index(which) + i);
            if (cell::type(device) != type_integer) errors::raise(err::script::invalid_arg, device);
            check_range(device, 1, 64);
            mjpeg_only |= uint64_t(1) << (cell::get_integer(device) - 1);
        }
    }
    camera::set_fake_devices(cell::get_integer(args[0].cell), real_time ? cell::get_integer(fps) : 30, real_time,
                             mjpeg_only);
    driver.set_clock_listener([](uint64_t now) { camera::set_virtual_time(now); });
    camera::set_virtual_time(driver.now_ms());
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// device [integer!] action [word!]: fake device n (1-based) stalls (makes
// no frames, as a stopped device), resumes, or is unplugged.
MachineValue camera_fault(const MachineValue* args, int32_t) {
    headless();
    check_range(args[0].cell, 1, 64);
    std::string action = symbols::text(cell::word_symbol(args[1].cell));
    camera::Fault fault;
    if (action == "stall") fault = camera::Fault::stall;
    else if (action == "resume") fault = camera::Fault::resume;
    else if (action == "unplug") fault = camera::Fault::unplug;
    else errors::raise(err::script::invalid_arg, args[1].cell);
    camera::set_fake_fault(cell::get_integer(args[0].cell) - 1, fault);
    run_pending();
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// The capture threads running.
MachineValue camera_threads(const MachineValue*, int32_t) {
    cell::make_integer(stack::result(), camera::running_threads());
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view

VUM_VIEW_ROUTINE(vum_view_gui_test_cameras, vum::view::cameras)
VUM_VIEW_ROUTINE(vum_view_gui_test_camera, vum::view::camera_fault)
VUM_VIEW_ROUTINE(vum_view_gui_test_camera_threads, vum::view::camera_threads)
