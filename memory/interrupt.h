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

// A halt asked for by a signal (Ctrl-C at a terminal, SIGINT to a script)
// carries this bit too. Such a halt is the whole evaluation's: it ends a
// window system's wait for its next message, and when a guard of the GUI
// stops it (a halt inside an actor ends only the event loop), the loop
// asks for it again as it ends, so that the code that ran the loop halts
// too.
constexpr uint32_t signal_bit = 4;

inline bool halt_requested() { return (requested.load(std::memory_order_relaxed) & halt_bit) != 0; }
inline void request_halt() { requested.fetch_or(halt_bit); }
inline void request_halt_by_signal() { requested.fetch_or(halt_bit | signal_bit); }
// Drops a halt asked for and not yet taken, whoever asked.
inline void drop_halt() { requested.fetch_and(~(halt_bit | signal_bit)); }

// How many halts a signal asked for have been taken so far.
uint32_t signal_halts_taken();

// Whether the last halt taken was one a signal asked for; reading it
// forgets it. A guard that stops a halt where nothing will ask for it
// again (the GUI's around an actor run outside any blocking loop) asks
// for such a one again: a signal's halt is the whole evaluation's.
bool take_last_halt_by_signal();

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
