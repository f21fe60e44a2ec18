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

int32_t detail::map_class_next(const Record* r, int32_t index) {
    if (!r->chains || index < 0 || 2 * (index / 2) + 1 >= int_count(r->chains)) return -1;
    return ints(r->chains)[index / 2 * 2] - 1;
}

void detail::join_class(uint32_t table, int32_t head, int32_t index) {
    Record* r = record(table);
    if (!r->chains) corrupt();
    int32_t* links = ints(r->chains);
    int32_t last = links[head / 2 * 2 + 1] - 1;
    links[(last >= 0 ? last : head) / 2 * 2] = index + 1;
    links[head / 2 * 2 + 1] = index + 1;
    links[index / 2 * 2] = 0;
    links[index / 2 * 2 + 1] = 0;
}

void detail::reserve_links(uint32_t table, int32_t pair) {
    uint32_t links = record(table)->chains;
    if (links) ensure_ints(links, 2 * pair + 2, 0);
}

// The first table holds one key of each class of keys alike but for case
// (the first put); its class links lead through the others in pair order.
// A lookup without case answers the first live one, else that first key,
// which a put then brings back; a strict lookup the one key equal with
// case, which is that first key or one in the case-sensitive table.
int32_t detail::find_map_index(uint32_t table, const Cell* key, int32_t op, uint32_t hash) {
    int32_t head = find_keyed(table, key, 0, hash);
    if (head < 0) return -1;
    if (op != 2) {
        for (int32_t i = head; i >= 0; i = map_class_next(record(table), i))
            if (cells(record(table)->keys)[i + 1].header != 0) return i;
        return head;
    }
    if (compare_cells(cells(record(table)->keys) + head, key, 2) == 0) return head;
    uint32_t e = record(table)->exact;
    return e ? find_keyed(e, key, 2, key_hash(record(e), key)) : -1;
}

int32_t map_class_next(uint32_t table, int32_t index) {
    if (record(table)->kind != kind_map) corrupt();
    return detail::map_class_next(record(table), index);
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
// later value; the later pair leaves the series. The pairs kept slide down
// over the ones dropped as they are met, so that repeats cost no more than
// other keys.
void detail::index_map_pairs(uint32_t table, int32_t start) {
    int32_t n = cell_count(record(table)->keys);
    int32_t kept = start;
    int32_t i = start;
    for (; i + 1 < n; i += 2) {
        gc::Local key(cells(record(table)->keys)[i]);
        services::current.prepare_map_key(&key);
        int32_t j = find_map_index(table, &key, 2, hash_value(&key, 0));
        Record* r = record(table);
        Cell* c = cells(r->keys);
        if (j >= 0) {
            if (c[j + 1].header == 0) r->count++;  // a removed pair comes back
            c[j + 1] = c[i + 1];
            continue;
        }
        c[kept] = key;
        c[kept + 1] = c[i + 1];
        put_index(table, kept);
        kept += 2;
    }
    Cell* c = cells(record(table)->keys);
    if (i < n) c[kept++] = c[i];  // an odd cell at the end stays there
    SeriesBuffer* b = buf(record(table)->keys);
    b->tail = b->head + uint32_t(kept) * 16;
}

}  // namespace vum::hashtable
