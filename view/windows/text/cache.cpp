/*
 * Looks up and appends pairs in a Cache by a linear scan over its first `count` entries, so keys
 * match by pointer identity and never by content.
 */
#include "view/windows/text/cache.h"

#include <cstddef>

namespace vum::view::gui {

void* cache_find(const Cache& table, const void* key) {
    for (int32_t i = 0; i < table.count; i++)
        if (table.entries[std::size_t(i)].key == key) return table.entries[std::size_t(i)].object;
    return nullptr;
}

bool cache_add(Cache& table, const void* key, void* object) {
    if (table.count >= Cache::capacity) return false;
    table.entries[std::size_t(table.count++)] = {key, object};
    return true;
}

}  // namespace vum::view::gui
