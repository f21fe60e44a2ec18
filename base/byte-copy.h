// Copies of the few bytes that appending a word or a number, or copying a
// short text, moves: made in line, since the library call and the
// registers it costs were most of such a copy's price.
#pragma once
#include <cstdint>
#include <cstring>

namespace vum {

// The first and the last sizeof(Word) bytes of a run of n, sizeof(Word) <=
// n <= 2 * sizeof(Word): two moves that overlap in the middle and cover it.
template <class Word>
[[gnu::always_inline]] inline void copy_ends(uint8_t* to, const uint8_t* from, uint32_t n) {
    Word first, last;
    std::memcpy(&first, from, sizeof(Word));
    std::memcpy(&last, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &first, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &last, sizeof(Word));
}

// Copies n bytes between runs that do not overlap. Up to 16 bytes, two moves
// of the widest size that fits, never reading or writing outside either
// run; longer runs go to memcpy.
[[gnu::always_inline]] inline void copy_run(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n > 16) std::memcpy(to, from, n);
    else if (n >= 8) copy_ends<uint64_t>(to, from, n);
    else if (n >= 4) copy_ends<uint32_t>(to, from, n);
    else if (n >= 2) copy_ends<uint16_t>(to, from, n);
    else if (n == 1) *to = *from;
}

}  // namespace vum
