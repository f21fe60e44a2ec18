// A thread that sets a bit of a word at a fixed interval, for code that
// polls the word but keeps no clock: the GUI console's checks of its
// window's input while code runs are due this way. One ticker serves the
// process. It ends, its thread joined, when the console that started it
// ends, and at the process's end, before the memory it could touch goes.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vum::platform::ticker {

// Every `interval`, `bit` is or-ed into *word, until stop. Nothing when the
// ticker runs already; false when its thread could not be made.
bool start(std::atomic<uint32_t>* word, uint32_t bit, std::chrono::milliseconds interval);

// Ends the ticker and waits for its thread: once this returns, the word is
// not touched again. Nothing when none runs.
void stop();

bool running();

}  // namespace vum::platform::ticker
