// Signals from outside the process (Ctrl-C, a kill, a closed terminal, a
// resize) are taken on the runtime's thread alone: the kernel hands a
// signal sent to the process to any thread that does not block it, and a
// handler that ran on another thread would leave the runtime's read or
// wait going on, so that keys typed after a Ctrl-C could be read before it
// is seen. Every other thread blocks them, and since a new thread starts
// with its maker's mask, each is made with them blocked: its first
// instruction, and the threads it (or a library it calls) makes in turn,
// cannot take one. Header only: the modules beside the program use it too.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace vum::platform {

// Every signal but those a thread raises at itself by what it does (a
// fault, a write to a closed pipe): those must go on reaching the thread
// that caused them, and only there do they mean anything.
inline sigset_t outside_signals() {
    sigset_t set;
    sigfillset(&set);
    for (int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPIPE}) sigdelset(&set, own);
    return set;
}

// Blocks the outside signals on the calling thread while it lives, and
// gives the thread its mask back after: one that came meanwhile waits
// and is handled then, where it belongs.
class OutsideSignalsHeld {
public:
    OutsideSignalsHeld() {
        const sigset_t set = outside_signals();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~OutsideSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    OutsideSignalsHeld(const OutsideSignalsHeld&) = delete;
    OutsideSignalsHeld& operator=(const OutsideSignalsHeld&) = delete;

    // The mask the thread had before.
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

// A thread of the program's own other than the runtime's: std::thread's
// start (it throws std::system_error as that does), made with the outside
// signals blocked.
template <class Body>
std::thread background_thread(Body&& body) {
    OutsideSignalsHeld held;
    return std::thread(std::forward<Body>(body));
}

}  // namespace vum::platform
