#include "base/error-box.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/window-system/window-system-module.h"

extern char** environ;

namespace vum::sys {

namespace {

// Filled while the process is well, read in a fault handler.
char program[4096];
volatile bool enabled = false;
char title[256] = "Vum NoName App";

}  // namespace

void enable_error_box() {
    ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return;
    program[n] = 0;
    enabled = true;
}

bool error_box_enabled() { return enabled; }

void set_app_title(const char* text) {
    if (!text || !*text) return;
    size_t n = std::strlen(text);
    if (n > sizeof title - 1) n = sizeof title - 1;
    std::memcpy(title, text, n);
    title[n] = 0;
}

const char* app_title() { return title; }

void show_error_box(const char* caption, const char* text) {
    if (!enabled) return;
    pid_t child = ::fork();
    if (child == 0) {
        char* argv[] = {program, const_cast<char*>(error_box_switch), const_cast<char*>(caption),
                        const_cast<char*>(text), nullptr};
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    if (child < 0) return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

int run_error_box(const char* caption, const char* text) { return win::show_error_box(caption, text) ? 0 : 1; }

}  // namespace vum::sys
