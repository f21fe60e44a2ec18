#include "base/error-box.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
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

void set_app_title(const char* text) {
    if (!text || !*text) return;
    size_t n = std::strlen(text);
    if (n > sizeof title - 1) n = sizeof title - 1;
    std::memcpy(title, text, n);
    title[n] = 0;
}

const char* app_title() { return title; }

namespace {

// The box belongs to the process that waits for it: Ctrl-C at the terminal,
// SIGTERM or SIGHUP while it waits takes the box down and the wait ends, as
// when it is closed. Whatever thread the signal lands on, the handler only
// notes it; the wait looks every 50 ms.
volatile sig_atomic_t ended_by = 0;

void on_end_signal(int signal) { ended_by = signal; }

constexpr int end_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The box runs in a process group of its own (the window may be shown by a
// process of its own in turn): the whole group goes.
void end_box(pid_t child) {
    ::kill(-child, SIGTERM);
    // A box that does not go within a second is killed.
    for (int i = 0; i < 20; i++) {
        if (::waitpid(child, nullptr, WNOHANG) != 0) return;
        const timespec tick{0, 50'000'000};
        ::nanosleep(&tick, nullptr);
    }
    ::kill(-child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
// In the box's process: a signal that ends it ends its whole group.
void end_group(int signal) {
    ::signal(signal, SIG_DFL);
    ::kill(0, signal);
}
}  // namespace

void show_error_box(const char* caption, const char* text) {
    if (!enabled) return;
    struct sigaction noting {}, saved[3];
    noting.sa_handler = on_end_signal;
    sigemptyset(&noting.sa_mask);
    ended_by = 0;
    for (int i = 0; i < 3; i++) ::sigaction(end_signals[i], &noting, &saved[i]);
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        for (int s : end_signals) ::sigaction(s, &plain, nullptr);
        ::setpgid(0, 0);
        // Nor does the box outlive a process killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        char* argv[] = {program, const_cast<char*>(error_box_switch), const_cast<char*>(caption),
                        const_cast<char*>(text), nullptr};
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    if (child > 0) {
        for (;;) {
            pid_t done = ::waitpid(child, nullptr, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR)) break;
            if (ended_by) {
                end_box(child);
                break;
            }
            const timespec tick{0, 50'000'000};
            ::nanosleep(&tick, nullptr);
        }
    }
    for (int i = 0; i < 3; i++) ::sigaction(end_signals[i], &saved[i], nullptr);
}

int run_error_box(const char* caption, const char* text) {
    struct sigaction ending {};
    ending.sa_handler = end_group;
    sigemptyset(&ending.sa_mask);
    for (int s : end_signals) ::sigaction(s, &ending, nullptr);
    return win::show_error_box(caption, text) ? 0 : 1;
}

}  // namespace vum::sys
