#include <cstdlib>

#include "base/console-output.h"
#include "base/entry.h"
#include "base/system-throw.h"
// main composes the program: the environment and the console sit at the top
// of the layering, and this is the one place base/ names them.
#include "environment/boot-image.h"
#include "environment/boot-loader.h"
#include "gui-console/gui-window.h"
#include "gui-console/script-argument.h"
#include "gui-console/terminal-console.h"
#include "platform/window-system/window-system-module.h"

namespace {
// A display that is named but does not open is no desktop: the console's
// window would fall back to the headless driver, where nobody sees it nor
// can type to it. An event script drives the window whatever the display.
bool console_window_wanted() {
    if (!vum::console::gui_window::wanted()) return false;
    const char* events = std::getenv("VUM_GUI_EVENTS");
    return (events && *events) || vum::win::display_available();
}

// The environment first, then a script named on the command line, or the
// console: its window at a desktop, else the terminal until its input ends.
void top_level() {
    using namespace vum;
    boot::load_environment(console::register_console_routines);
    console::start();
    int status = console::run_command_line();
    if (status < 0) status = console_window_wanted() ? console::gui_window::run() : console::run();
    if (status != 0) {
        output::flush();
        sys::exit_process(status);
    }
}
}  // namespace

int main(int argc, char** argv) {
    vum::sys::entered_main();
    vum::boot::ImageBytes image = vum::boot::start_up_image();
    vum::entry::run(argc, argv, top_level, image.data, image.size);
}
