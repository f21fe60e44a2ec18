#include "platform/window-system/drivers/x-errors.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>

namespace vum::win {

namespace {

// Called with the connection's lock held: only what Xlib's own handler
// calls is called here.
int on_x_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow) return 0;
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "vum: X error ignored: %s (request %d.%d)\n", text, int(error->request_code),
                 int(error->minor_code));
    return 0;
}

}  // namespace

void keep_x_errors_harmless() {
    static std::once_flag set;
    std::call_once(set, [] { XSetErrorHandler(on_x_error); });
}

}  // namespace vum::win
