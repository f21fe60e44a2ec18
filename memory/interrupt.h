// Ctrl-C at a terminal: the signal handler only sets `requested`; the
// evaluator polls it at safe points (each expression step and each entry
// into a block, which every loop's body makes) and then calls the global
// `halt`, which returns to the console's prompt. One load and one branch a
// step while nothing is pending.
//
// Natives that can run long without evaluating anything (parse's loops,
// sorts, sleeping, waiting for a child or a server) poll it themselves; the
// platform layers that block (process calls, HTTP transfers) take its
// address as their cancel flag, stop what they wait for when it reads true,
// and leave the halt to the native that called them.
#pragma once
#include <atomic>

namespace vum::interrupt {

// A word of bits: a halt asked for, and a check of the GUI console's input
// due (its timer thread sets that bit every 50 ms while code runs), so
// that polling stays one load of the word. Lock-free, so a signal handler
// may store to it.
constexpr uint32_t halt_bit = 1;
constexpr uint32_t check_bit = 2;
extern std::atomic<uint32_t> requested;
static_assert(std::atomic<uint32_t>::is_always_lock_free);

inline bool halt_requested() { return (requested.load(std::memory_order_relaxed) & halt_bit) != 0; }
inline void request_halt() { requested.fetch_or(halt_bit); }

// What runs when the check bit is seen: the GUI console looks at its
// window's input there (and may ask for a halt). None: the bit is dropped.
using CheckHook = void (*)();
void set_check_hook(CheckHook hook);

// Runs a due check, then clears a halt request and halts; does not return
// when `halt` is a function. While a HaltHeld lives the request stays
// pending: the holder polls once it is done.
void take();

// Code whose state a halt must not cut in half (the GUI console's terminal
// while it takes an output and redraws) runs under this: a halt asked for
// meanwhile waits, and the caller polls after it, where all is whole.
struct HaltHeld {
    HaltHeld();
    ~HaltHeld();
    HaltHeld(const HaltHeld&) = delete;
    HaltHeld& operator=(const HaltHeld&) = delete;
};

inline void poll() {
    if (requested.load(std::memory_order_relaxed)) [[unlikely]] take();
}

// Sleeps for the seconds given (at most 2^31 - 1 milliseconds), polling as
// it goes: an interrupt cuts the sleep short and halts.
void sleep_polling(double seconds);

}  // namespace vum::interrupt
