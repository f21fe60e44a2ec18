#include "platform/runtime-thread.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/outside-signals.h"

namespace vum::platform {

namespace {
struct Start {
    void (*fn)(void*);
    void* arg;
    sigset_t mask;
};

std::atomic<size_t> running_stack{0};

void* trampoline(void* p) {
    auto* start = static_cast<Start*>(p);
    ::pthread_sigmask(SIG_SETMASK, &start->mask, nullptr);
    start->fn(start->arg);
    return nullptr;
}

// The calling thread's own stack: its attribute, or the process's limit
// for the first thread's.
size_t own_stack_size() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
        pthread_attr_destroy(&attr);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        size = size ? std::min(size, size_t(limit.rlim_cur)) : size_t(limit.rlim_cur);
    return size ? size : size_t(8) << 20;
}
}  // namespace

size_t runtime_stack_size_for_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return runtime_stack_size;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    size_t quarter = size_t(limit.rlim_cur / 4) / page * page;
    return std::clamp(quarter, size_t(1) << 20, runtime_stack_size);
}

void run_on_large_stack(size_t stack_size, void (*fn)(void*), void* arg) {
    // malloc gives a thread other than the first an arena of its own, which
    // reserves 64 MB of address space; under a limit that cannot be had,
    // and each of the thread's allocations then took a mapping of its own,
    // a page for a few bytes, until the limit was spent on them. One arena
    // for every thread, the first's, grows by what is asked.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
    // Ctrl-C at a terminal, and every other signal from outside, is handled
    // on the runtime's thread, the one that reads the keys: there it runs
    // before any key typed after it can be read, and before a change of the
    // terminal's modes made after it returns. A waiting thread that took it
    // would run its handler whenever it is next scheduled, perhaps after
    // the keys that follow. The new thread starts with them blocked and
    // unblocks them itself.
    OutsideSignalsHeld held;
    Start start{fn, arg, held.previous()};
    pthread_attr_t attr;
    pthread_t thread;
    running_stack = stack_size;
    bool made = pthread_attr_init(&attr) == 0 &&
                pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                pthread_create(&thread, &attr, trampoline, &start) == 0;
    pthread_attr_destroy(&attr);
    if (!made) {
        ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
        running_stack = own_stack_size();
        fn(arg);
        return;
    }
    pthread_join(thread, nullptr);
}

size_t running_stack_size() { return running_stack; }

}  // namespace vum::platform
