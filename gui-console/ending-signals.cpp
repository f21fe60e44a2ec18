/*
 * Catches SIGTERM and SIGHUP while the GUI console runs: the handler records which signal came and
 * requests a halt, the console can then ask whether one came, and once it has saved its state it
 * has that signal end the process by its default action. The catch routine must run before either
 * signal can be noted, and the end routine last.
 */
#include "gui-console/ending-signals.h"

#include <signal.h>

#include <atomic>

#include "datatypes/function.h"
#include "memory/cell.h"
#include "memory/interrupt.h"
#include "memory/value-stack.h"

namespace vum::console::ending_signals {

namespace {

using routines::MachineValue;

constexpr int taken_signals[] = {SIGTERM, SIGHUP};
// Zero means none came; a second signal overwrites the first.
std::atomic<int> ending{0};
// Written from the signal handler, so it must be lock free.
static_assert(std::atomic<int>::is_always_lock_free);

void on_ending_signal(int signal) {
    ending.store(signal);
    interrupt::request_halt_by_signal();
}

// Taken while the window runs; a signal the program was started ignoring
// (nohup) stays ignored.
MachineValue catch_routine(const MachineValue*, int32_t) {
    struct sigaction noting {};
    noting.sa_handler = on_ending_signal;
    sigemptyset(&noting.sa_mask);
    for (int signal : taken_signals) {
        struct sigaction was {};
        // Only a signal still at its default action is taken; one ignored or handled elsewhere
        // keeps its disposition.
        if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) ::sigaction(signal, &noting, nullptr);
    }
    cell::make_unset(stack::result());
    return MachineValue{.integer = 0};
}

MachineValue ending_routine(const MachineValue*, int32_t) {
    return MachineValue{.integer = ending.load() != 0 ? 1 : 0};
}

// The signal that came ends the process by its default action.
MachineValue end_routine(const MachineValue*, int32_t) {
    if (int signal = ending.load()) {
        ::signal(signal, SIG_DFL);
        // Unblocked first so that raise delivers it at once.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
    }
    cell::make_unset(stack::result());
    return MachineValue{.integer = 0};
}

}  // namespace

void register_routines() {
    routines::register_routine("gui-console-catch-ending", catch_routine);
    routines::register_routine("gui-console-ending?", ending_routine);
    routines::register_routine("gui-console-end", end_routine);
}

}  // namespace vum::console::ending_signals
