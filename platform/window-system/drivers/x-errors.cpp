#include "platform/window-system/drivers/x-errors.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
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

// The connection is gone (the server stopped, or xkill cut it): nothing
// more can be drawn or read, and any further request, SDL's shutdown's
// included, would wait on it for ever. The process ends here, with one
// line, without running exit handlers that would talk to it again.
int on_x_connection_lost(Display* display) {
    const char* name = display ? DisplayString(display) : nullptr;
    char line[256];
    int n = std::snprintf(line, sizeof line, "vum: the connection to display %s is lost; the program ends\n",
                          name && *name ? name : "(unknown)");
    if (n > 0) {
        size_t left = std::min(size_t(n), sizeof line - 1);
        const char* at = line;
        while (left > 0) {
            ssize_t w = ::write(2, at, left);
            if (w <= 0) break;
            at += w, left -= size_t(w);
        }
    }
    ::_exit(1);
}

}  // namespace

void keep_x_errors_harmless() {
    static std::once_flag set;
    std::call_once(set, [] {
        XSetErrorHandler(on_x_error);
        XSetIOErrorHandler(on_x_connection_lost);
    });
}

void end_on_lost_connection() { XSetIOErrorHandler(on_x_connection_lost); }

}  // namespace vum::win
