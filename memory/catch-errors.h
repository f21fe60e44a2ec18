// The catch points that stop language errors also stop a C++ allocation
// that fails inside them: a container that a script made too large is the
// no-memory error like any other allocation that fails.
#pragma once
#include <cstdint>
#include <new>

#include "base/system-throw.h"
#include "memory/raise-error.h"

namespace vum::errors {

// sys::catch_codes, with a std::bad_alloc from the body raised here as
// no-memory, as it would have been where the allocation failed; the
// unwinding has given that memory back.
template <class Body>
uint32_t catch_codes(uint32_t threshold, Body&& body) {
    try {
        return sys::catch_codes(threshold, body);
    } catch (const std::bad_alloc&) {
    }
    return sys::catch_codes(threshold, [] { raise(err::internal::no_memory); });
}

}  // namespace vum::errors
