// A string's text as UTF-8 without a conversion when it needs none: most
// texts a window is given are ASCII kept in one-byte units, which are their
// UTF-8 already.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

#include "memory/cell-access.h"
#include "memory/series-buffer.h"

namespace vum::view::gui {

// Whether the n bytes at p are all ASCII: read eight at a time, the last
// eight (or four) overlapping what was read, so that a short text costs
// two reads rather than a loop over its bytes.
inline bool all_ascii(const uint8_t* p, size_t n) {
    uint64_t seen = 0;
    if (n >= 8) {
        uint64_t w;
        for (size_t i = 0; i + 8 <= n; i += 8) std::memcpy(&w, p + i, 8), seen |= w;
        std::memcpy(&w, p + n - 8, 8), seen |= w;
    } else if (n >= 4) {
        uint32_t w;
        std::memcpy(&w, p, 4), seen |= w;
        std::memcpy(&w, p + n - 4, 4), seen |= w;
    } else {
        for (size_t i = 0; i < n; i++) seen |= p[i];
    }
    return (seen & 0x8080808080808080u) == 0;
}

// The string's units from its index, when they are ASCII in one-byte
// units: a view good until the next allocation. False otherwise (the
// text needs string::to_utf8).
inline bool ascii_units(const Cell* text, std::string_view* out) {
    SeriesBuffer* b = nodes::buffer(cell::series_node(text));
    int32_t from = cell::series_index(text), n = int32_t(b->count());
    if (b->unit() != 1 || from < 0 || from > n) return false;
    const uint8_t* p = b->head_ptr() + from;
    if (!all_ascii(p, size_t(n - from))) return false;
    *out = std::string_view(reinterpret_cast<const char*>(p), size_t(n - from));
    return true;
}

}  // namespace vum::view::gui
