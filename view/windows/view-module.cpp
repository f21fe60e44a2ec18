#include "view/windows/view-module.h"

#include <cstring>

#include "base/console-output.h"
#include "base/error-box.h"
#include "base/system-throw.h"
#include "engine/natives.h"
#include "memory/interrupt.h"
#include "platform/window-system/drivers/display-driver.h"
#include "platform/window-system/event-script.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/windows.h"
#include "view/windows/event.h"

namespace vum::view {

namespace {
void one_pass() {
    if (win::running()) gui::do_events(true);
}

// An event script's end ends the process as quit does: cameras stopped and
// the memory manager's holdings let go, so the sanitizers see no leak.
void end_process(int status) {
    output::flush();
    sys::exit_process(status);
}
}  // namespace

void ensure_window_system() {
    if (!win::running()) {
        win::start();
        win::events::set_exit_hook(end_process);
        // Ctrl-C at a terminal ends a wait for input, to halt what waits.
        win::set_wait_breaker(&interrupt::requested, interrupt::signal_bit);
        // Windows on a display: a fatal report is shown to their user too.
        if (std::strcmp(win::driver().name(), "headless") != 0) sys::enable_error_box();
    }
    natives::gui_pass = one_pass;
}

void run_pending() {
    while (win::running() && gui::do_events(true)) {
    }
}

}  // namespace vum::view
