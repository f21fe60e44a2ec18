// A small fixed table of what text layout made once and asks for again
// (a format for a font, say): at most 64 pairs, searched in order. A full
// table takes nothing more; the caller keeps what it could not store.
#pragma once
#include <array>
#include <cstdint>

namespace vum::view::gui {

struct CacheEntry {
    const void* key = nullptr;
    void* object = nullptr;
};

struct Cache {
    static constexpr int32_t capacity = 64;
    std::array<CacheEntry, capacity> entries{};
    int32_t count = 0;
};

// The object stored under key, the first one when it was added more than
// once; null when none is.
void* cache_find(const Cache& table, const void* key);
// Appends the pair; false, and the table unchanged, when it is full.
bool cache_add(Cache& table, const void* key, void* object);

}  // namespace vum::view::gui
