// The runtime runs on a thread of its own whose machine stack is large
// enough that the language's own depth limits, not a segfault, are what
// deep recursion meets.
#pragma once
#include <cstddef>

namespace vum::platform {

// The most the runtime's thread asks for.
constexpr size_t runtime_stack_size = size_t(256) << 20;

// What the runtime's thread asks for here: runtime_stack_size, or under a
// limit on the address space a quarter of it, so that the stack never
// takes what the heap needs to start and to work (at least 1 MB).
size_t runtime_stack_size_for_limit();

// Runs fn(arg) on a new thread with the given stack and waits for it. When
// the thread cannot be made, fn runs on the calling thread.
void run_on_large_stack(size_t stack_size, void (*fn)(void*), void* arg);

// The machine stack that the code run by run_on_large_stack has: the size
// given, or the calling thread's when no thread could be made; 0 before
// any such run. Depth limits that cost machine stack follow it.
size_t running_stack_size();

}  // namespace vum::platform
