/*
 * Takes the interrupt requests that polling finds pending. take first runs a due GUI check through
 * the installed hook. Then, unless a HaltHeld lives, it clears the halt and signal bits, notes
 * whether a signal asked, and calls the global `halt` function. The hook, the signal-halt count,
 * the last-halt flag and the held depth are shared file state. sleep_polling sleeps in short
 * slices on the monotonic clock and polls between them.
 */
#include "memory/interrupt.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "base/os-services.h"
#include "memory/type-ids.h"
#include "memory/call.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/symbols.h"

namespace vum::interrupt {

std::atomic<uint32_t> requested{0};

namespace {
CheckHook check_hook = nullptr;
uint32_t signal_halts = 0;
bool last_halt_by_signal = false;
int32_t halts_held = 0;
}  // namespace

void set_check_hook(CheckHook hook) { check_hook = hook; }

uint32_t signal_halts_taken() { return signal_halts; }

bool take_last_halt_by_signal() { return std::exchange(last_halt_by_signal, false); }

HaltHeld::HaltHeld() { ++halts_held; }
HaltHeld::~HaltHeld() { --halts_held; }

void take() {
    // Clearing the check bit before the hook runs keeps a bit the timer sets during the hook for
    // the next poll; the check runs even while halts are held.
    if (requested.fetch_and(~check_bit) & check_bit) {
        if (check_hook) check_hook();
    }
    // Held, both halt bits stay set, so the next poll takes the halt.
    if (halts_held > 0) return;
    uint32_t was = requested.fetch_and(~(halt_bit | signal_bit));
    if (!(was & halt_bit)) return;
    last_halt_by_signal = (was & signal_bit) != 0;
    if (last_halt_by_signal) signal_halts++;
    int32_t symbol = symbols::make("halt");
    Cell* value = context::global_value_address(symbol);
    // With no function bound to halt, the request is dropped without halting.
    if (!value || cell::type(value) != type_function) return;
    gc::Local function(*value);
    gc::Local name(context::load_word("halt"));
    gc::Local result({});
    call::Call(&function, &name).run(&result);
}

// Slices short enough that an interrupt meant for another thread, which
// leaves this one asleep, is seen soon.
void sleep_polling(double seconds) {
    constexpr int64_t slice_ns = 50'000'000;
    int64_t left = int64_t(platform::sleep_milliseconds_for(seconds)) * 1'000'000;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // One absolute deadline: wake-ups cut short by signals never lengthen the whole sleep.
    int64_t end = int64_t(deadline.tv_sec) * 1'000'000'000 + deadline.tv_nsec + left;
    for (;;) {
        poll();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t at = int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        if (at >= end) return;
        // With 120 ms left, the slices are 50, 50 and 20 ms.
        int64_t wake = std::min(end, at + slice_ns);
        timespec until{time_t(wake / 1'000'000'000), long(wake % 1'000'000'000)};
        // An interrupted sleep (EINTR) goes round to poll at once.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
}

}  // namespace vum::interrupt
