// Copies of the few bytes that appending a word or a number, or copying a
// short text, moves: made in line, since the library call and the
// registers it costs were most of such a copy's price.
#pragma once
#include <cstdint>
#include <cstring>

namespace vum {

// Copies n bytes between runs that do not overlap. Up to 16 bytes, two moves
// of the widest size that fits, overlapping in the middle, never reading or
// writing outside either run; longer runs go to memcpy.
[[gnu::always_inline]] inline void copy_run(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t first, last;
        std::memcpy(&first, from, 8);
        std::memcpy(&last, from + n - 8, 8);
        std::memcpy(to, &first, 8);
        std::memcpy(to + n - 8, &last, 8);
    } else if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + n - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + n - 4, &last, 4);
    } else if (n >= 2) {
        uint16_t first, last;
        std::memcpy(&first, from, 2);
        std::memcpy(&last, from + n - 2, 2);
        std::memcpy(to, &first, 2);
        std::memcpy(to + n - 2, &last, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

}  // namespace vum
