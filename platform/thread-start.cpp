// Every thread the process makes, the libraries' as well as ours, is made
// with the signals from outside blocked (platform/outside-signals.h): the
// libraries the runtime calls make threads of their own from its thread,
// which takes those signals, and the new threads would take them too.
// Pango matches fonts on a thread of its own for each new font asked for
// (a layout's first use of a face), libcurl resolves a host name on one,
// GLib's thread pools keep theirs; each took a Ctrl-C while it ran, and
// the runtime's read or wait went on. None of them offers a say in how its
// threads are made, so the program's own pthread_create comes first
// wherever one is called (the program exports it to the libraries it
// loads), and hands the call to the C library's, or to whatever stands
// next in line (a sanitizer's), with the signals blocked on the calling
// thread meanwhile. The runtime's own thread unblocks them as it starts.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include "platform/outside-signals.h"

namespace {
using ThreadCreation = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

ThreadCreation next_thread_creation() {
    static const ThreadCreation next = reinterpret_cast<ThreadCreation>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
    ThreadCreation next = next_thread_creation();
    if (!next) return EAGAIN;
    vum::platform::OutsideSignalsHeld held;
    return next(thread, attributes, body, argument);
}
