// map!: key and value cells alternate in a pair block; only the keys are
// indexed, each bucket naming its key's pair with a tag of its hash, and
// each pair's hash kept so that growth needs no key hashed again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "memory/cell-access.h"
#include "memory/hash-table-internal.h"
#include "memory/hash-table.h"
#include "memory/runtime-services.h"

namespace vum::hashtable {

using namespace detail;

uint32_t detail::new_pair_hashes(int64_t pairs) { return alloc_filled(std::max<int64_t>(pairs, 4) * 4, 4, 0); }

void detail::reserve_pair_hash(uint32_t table, int32_t pair) {
    uint32_t node = record(table)->cell_buckets;
    if (pair < int_count(node)) return;
    int64_t room = std::max<int64_t>(int64_t(pair) + 1, 2 * int64_t(int_count(node)));
    SeriesBuffer* b = buf(node);
    if (b->head + room * 4 > b->size) b = memory::expand_copy(node, int32_t(room * 4));
    std::memset(b->tail_ptr(), 0, b->head + room * 4 - b->tail);
    b->tail = b->head + uint32_t(room * 4);
}

int32_t find_map_key(uint32_t table, const Cell* key_cell, int32_t op, uint32_t* hash) {
    if (record(table)->kind != kind_map) corrupt();
    uint8_t t = cell::type(key_cell);
    // The built-in comparison never allocates, so a key is hashed and
    // compared where it lies, a word as the set-word the map keeps (a plain
    // copy, which nothing can move); a comparison put in place of the
    // built-in one may move whatever the key lies in.
    if (compare_cells == default_compare_impl) {
        if (t < type_word || t > type_get_word) {
            *hash = hash_value(key_cell, 0);
            return find_map_index(table, key_cell, op, *hash);
        }
        Cell key = *key_cell;
        cell::set_type(&key, type_set_word);
        *hash = hash_value(&key, 0);
        return find_map_index(table, &key, op, *hash);
    }
    gc::Local key(*key_cell);
    if (t >= type_word && t <= type_get_word) cell::set_type(&key, type_set_word);
    *hash = hash_value(&key, 0);
    return find_map_index(table, &key, op, *hash);
}

int32_t detail::find_map_index(uint32_t table, const Cell* key, int32_t op, uint32_t hash) {
    int32_t found = find_keyed(table, key, op, hash);
    if (found >= 0 || op != 2) return found;
    uint32_t e = record(table)->exact;
    return e ? find_keyed(e, key, 2, key_hash(record(e), key)) : -1;
}

void put_map_key(uint32_t table, int32_t index, uint32_t hash) {
    if (record(table)->kind != kind_map) corrupt();
    put_index(table, index, &hash);
}

// A map!'s buckets name their pairs: the indexed keys are read in pair
// order, front to back through the pair block, instead of in bucket order,
// which would visit its cells at random.
void detail::place_map_keys(Record* r, uint32_t states, uint32_t size, uint32_t threshold) {
    int32_t* slots = bucket_array(r);
    int32_t n = cell_count(r->keys);
    std::vector<bool> indexed(size_t(n / 2) + 1);
    for (uint32_t j = 0; j < r->size; j++) {
        int32_t i = map_index(slots[j]);
        if (bucket_state(r, j) == state_used && i + 1 < n) indexed[size_t(i / 2)] = true;
    }
    Record view = *r;
    view.states = states;
    view.size = size;
    uint32_t placed = 0;
    for (int32_t i = 0; i + 1 < n; i += 2) {
        if (!indexed[size_t(i / 2)]) continue;
        uint32_t hash = pair_hashes(r)[i / 2];
        Probe p(hash, size);
        while (bucket_state(&view, p.i) != state_empty)
            if (!p.next()) corrupt();
        set_bucket_state(&view, p.i, state_used);
        slots[p.i] = map_bucket(i, hash);
        placed++;
    }
    r->states = states;
    r->size = size;
    r->threshold = threshold;
    r->occupied = placed;
}

// A map! from a block: a repeated key keeps its first place and takes the
// later value; the later pair leaves the series.
void detail::index_map_pairs(uint32_t table, int32_t start) {
    int32_t i = start;
    while (i + 1 < cell_count(record(table)->keys)) {
        gc::Local key(cells(record(table)->keys)[i]);
        services::current.prepare_map_key(&key);
        cells(record(table)->keys)[i] = key;
        int32_t j = find_map_index(table, &key, 2, hash_value(&key, 0));
        if (j < 0 || j == i) {
            put_index(table, i);
            i += 2;
            continue;
        }
        Record* r = record(table);
        Cell* c = cells(r->keys);
        if (c[j + 1].header == 0) r->count++;  // a removed pair comes back
        c[j + 1] = c[i + 1];
        SeriesBuffer* b = buf(r->keys);
        std::memmove(c + i, c + i + 2, b->tail - b->head - size_t(i + 2) * 16);
        b->tail -= 32;
    }
}

}  // namespace vum::hashtable
