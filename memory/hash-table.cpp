// What every kind of table does alike (creating, copying, clearing,
// growing, marking) and the plain keyed table, which the symbol tables and
// the word tables of contexts are, with the probing that map! and hash!
// tables take too. The key's hash: memory/hash-table-keys.cpp; each other
// kind's own: memory/hash-table-hash.cpp, memory/hash-table-map.cpp,
// memory/hash-table-identity.cpp.
#include "memory/hash-table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/hash-table-internal.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/series.h"

namespace vum::hashtable {

using namespace detail;

uint32_t seed = 0;
uint32_t key_edits = 0;

void detail::corrupt() { errors::raise(err::internal::vum_system); }
void detail::too_big() { errors::raise(err::internal::no_memory); }

// ------------------------------------------------------- series helpers

uint32_t detail::alloc_filled(int64_t bytes, int32_t unit, uint8_t fill) {
    if (bytes > cell::max_series_bytes) too_big();
    uint32_t node = memory::alloc_series(int32_t((bytes + unit - 1) / unit), unit, 0);
    SeriesBuffer* b = buf(node);
    std::memset(b->data(), fill, b->size);
    b->tail = b->head + uint32_t(bytes);
    return node;
}

uint32_t detail::alloc_unfilled(int64_t bytes, int32_t unit) {
    if (bytes > cell::max_series_bytes) too_big();
    uint32_t node = memory::alloc_series(int32_t((bytes + unit - 1) / unit), unit, 0);
    SeriesBuffer* b = buf(node);
    b->tail = b->head + uint32_t(bytes);
    return node;
}

void detail::ensure_ints(uint32_t node, int32_t entries, uint8_t fill) {
    if (int_count(node) >= entries) return;
    SeriesBuffer* b = buf(node);
    uint32_t want = uint32_t(entries) * 4;
    // Doubling: a series grown one entry at a time must not be copied at
    // every step.
    if (b->head + want > b->size) {
        int64_t room = std::max<int64_t>(want, 2 * int64_t(b->tail - b->head));
        room = std::min<int64_t>(room, cell::max_series_bytes);
        b = memory::expand_copy(node, int32_t(std::max<int64_t>(room, want)));
    }
    std::memset(b->tail_ptr(), fill, b->head + want - b->tail);
    b->tail = b->head + want;
}

void detail::append_int(uint32_t node, int32_t v) {
    uint8_t* at = series::alloc_tail_bytes(node, 4);
    std::memcpy(at, &v, 4);
}

uint32_t detail::checked_size(double request) {
    if (!(request < double(largest_size))) too_big();
    uint32_t n = round_up_pow2(request < 4 ? 4u : uint32_t(request));
    return std::max<uint32_t>(n, 4);
}

namespace {
// Texts and binaries, which may be edited in place under a hash!'s index.
bool hashed_by_contents(uint8_t t) {
    switch (t) {
        case type_string: case type_file: case type_url: case type_tag: case type_email: case type_ref:
        case type_binary:
            return true;
        default:
            return false;
    }
}

// The cell index of a key cell of the table's key series.
int32_t index_of(const Record* r, const Cell* key) {
    SeriesBuffer* b = buf(r->keys);
    auto at = reinterpret_cast<const uint8_t*>(key);
    if (at < b->head_ptr() || at >= b->tail_ptr() || (at - b->head_ptr()) % 16) corrupt();
    return int32_t((at - b->head_ptr()) / 16);
}

// ----------------------------------------------------- probing

// Hash of whatever a bucket holds, for re-placing it.
uint32_t entry_hash(const Record* r, int32_t v) {
    if (r->kind >= kind_identity) return fmix32(reinterpret_cast<const uint32_t*>(buf(r->keys)->data() + v)[1]);
    if (r->kind == kind_map) return pair_hashes(r)[map_index(v) / 2];
    int32_t index = r->kind == kind_hash ? first_index(r, v) : v;
    return key_hash(r, cells(r->keys) + index);
}
}  // namespace

int32_t detail::find_keyed(uint32_t table, const Cell* key, int32_t op, uint32_t hash) {
    bool any_type = cell::type(key) == type_string_probe;
    bool map = record(table)->kind == kind_map;
    int32_t found = -1;
    probe_keyed(
        table, hash,
        [&](const Record* r, uint32_t, int32_t v) {
            if (map) {
                if (map_tag_differs(v, hash)) return Seen::passed;
                v = map_index(v);
            }
            if (v < 0 || v >= cell_count(r->keys)) return Seen::passed;
            const Cell* c = cells(r->keys) + v;
            if (!any_type && cell::type(c) != cell::type(key)) return Seen::passed;
            if (compare_cells(c, key, op) != 0) return Seen::compared;
            found = v;
            return Seen::found;
        },
        [](uint32_t) {});
    return found;
}

int32_t detail::find_keyed(uint32_t table, const Cell* key, int32_t op) {
    return find_keyed(table, key, op, key_hash(record(table), key));
}

void detail::put_index(uint32_t table, int32_t index, const uint32_t* known_hash) {
    Record* r = record(table);
    if (r->occupied >= r->threshold) {
        bool doubling = 2 * uint64_t(r->count) >= r->size;
        uint32_t request = doubling ? r->size + 1 : r->size - 1;
        switch (r->kind) {
            // rebuild takes a count of keys, not of buckets: the size-1 that
            // asks for the same size elsewhere would double a hash! at every
            // clearing of its deleted buckets.
            case kind_hash: regrow_hash(table, checked_size(doubling ? 2.0 * r->size : double(r->size))); break;
            case kind_map: resize_in_place(table, round_up_pow2(r->size + 1)); break;
            default: resize_in_place(table, request); break;
        }
        r = record(table);
    }
    if (index < 0 || index >= cell_count(r->keys)) corrupt();
    // A cell indexed before (its value since changed in place) is indexed
    // afresh, never twice.
    if (r->kind == kind_hash && cell_bucket(r, index) >= 0) {
        unindex(table, index);
        r = record(table);
    }
    if (r->kind == kind_map) {
        if (index & 1) corrupt();  // keys stand at even cells
        reserve_pair_hash(table, index / 2);
        reserve_links(table, index / 2);
        r = record(table);
    }
    Cell key = cells(r->keys)[index];
    if (r->kind == kind_hash && hashed_by_contents(cell::type(&key)) && cell::series_node(&key)) {
        // Its edits go through the change reports only when the buffer may
        // have an owner: the owner lookup finds none and goes on.
        buf(cell::series_node(&key))->flags |= series_flags::hash_key | series_flags::owned;
        if (r->edits == 0) r->edits = key_edits + 1;
    }
    uint32_t hash = known_hash ? *known_hash : key_hash(r, &key);
    int32_t deleted = -1;
    bool indexed = false;
    bool variant = false;
    int32_t head = -1;
    int64_t stop = probe_keyed(
        table, hash,
        [&](const Record* r, uint32_t bucket, int32_t v) {
            if (r->kind == kind_hash) {
                if (bucket_hashes(r)[bucket] != hash) return Seen::passed;
                const Cell* first = cells(r->keys) + first_index(r, v);
                if (cell::type(first) != cell::type(&key)) return Seen::passed;
                if (compare_cells(first, &key, entry_op(r)) != 0) return Seen::compared;
                join_chain(table, bucket, index);
                indexed = true;
                return Seen::found;
            }
            if (r->kind == kind_map) {
                if (map_tag_differs(v, hash)) return Seen::passed;
                v = map_index(v);
            }
            if (v < 0 || v >= cell_count(r->keys)) return Seen::passed;
            const Cell* c = cells(r->keys) + v;
            if (r->kind == kind_map && !r->case_sensitive) {
                // A key that differs from an indexed one by letter case only
                // goes to the case-sensitive table (Record::exact).
                if (compare_cells(c, &key, 0) != 0) return Seen::compared;
                c = cells(record(table)->keys) + v;
                if (cell::type(c) != cell::type(&key)) return Seen::compared;
                if (compare_cells(c, &key, 2) == 0) indexed = true;
                else variant = true;
                head = v;
                return Seen::found;
            }
            if (compare_cells(c, &key, 2) != 0) return Seen::compared;
            indexed = true;
            return Seen::found;
        },
        [&](uint32_t bucket) { deleted = int32_t(bucket); });
    if (indexed) return;
    if (variant) {
        uint32_t e = make_exact(table);
        if (find_keyed(e, &key, 2, key_hash(record(e), &key)) >= 0) return;
        join_class(table, head, index);
        record(table)->count++;  // a map!'s count is of all its keys
        put_index(e, index);
        return;
    }
    // Back at the start the path holds no empty bucket: only a deleted one
    // may be taken, never a used one.
    if (deleted < 0 && stop < 0) corrupt();
    uint32_t take = deleted >= 0 ? uint32_t(deleted) : uint32_t(stop);
    if (record(table)->kind == kind_hash) ensure_ints(record(table)->cell_buckets, index + 1, 0xFF);
    r = record(table);
    if (bucket_state(r, take) == state_empty) r->occupied++;
    r->count++;
    set_bucket_state(r, take, state_used);
    bucket_array(r)[take] = r->kind == kind_map ? map_bucket(index, hash) : r->kind == kind_hash ? stored_index(r, index) : index;
    if (r->kind == kind_map) {
        pair_hashes(r)[index / 2] = hash;
        if (r->chains) ints(r->chains)[index / 2 * 2] = ints(r->chains)[index / 2 * 2 + 1] = 0;
    }
    if (r->kind == kind_hash) {
        bucket_hashes(r)[take] = hash;
        ints(r->cell_buckets)[index] = int32_t(take) + 1;
        if (r->stamp == 0 && hashed_by_address(cell::type(&key))) r->stamp = current_stamp();
    }
}

uint8_t* symbol_scratch(int32_t length) {
    static std::vector<uint8_t> scratch;
    size_t want = std::max<size_t>(65536, length > 0 ? size_t(length) : 0);
    if (scratch.size() < want) {
        scratch.clear();
        scratch.shrink_to_fit();
        scratch.resize(want);
    }
    return scratch.data();
}

// ------------------------------------------------------------ creation

namespace {
// The words table of a context, reached from a context! cell or from the
// cell of a value that owns a context.
uint32_t words_table_of(const Cell* c) {
    switch (cell::type(c)) {
        case type_context: return c->w1;
        case type_object: case type_error: case type_port: case type_function: {
            if (!c->w1 || cell_count(c->w1) < 1) return 0;
            const Cell* context = cells(c->w1);
            return cell::type(context) == type_context ? context->w1 : 0;
        }
        default: return 0;
    }
}
}  // namespace

uint32_t create(int32_t size, const Cell* source, Kind kind, int32_t d) {
    if (uint32_t(kind) > kind_identity) corrupt();
    gc::Local from(Cell{});
    if (source) from = *source;
    int64_t n = size;
    if (kind == kind_symbols) {
        symbol_scratch(0);
        if (d == 2 && source) {
            if (uint32_t words = words_table_of(&from)) return copy_table(words, 0);
        }
        if (n >= 4000) n *= 2;
    }
    if (n < 4) n = 4;
    uint32_t buckets = checked_size(double(n) / load_factor);
    uint32_t width = kind >= kind_identity ? uint32_t(std::max(d, 0) + 1) * 16 : 0;
    if (kind >= kind_identity && n * width > cell::max_series_bytes) too_big();

    uint32_t table = alloc_filled(sizeof(Record), 1, 0);
    ProtectTable hold(table);
    Record* r = record(table);
    r->size = buckets;
    r->threshold = uint32_t(buckets * load_factor);
    r->kind = kind;
    if (kind >= kind_identity) {
        r->cell_buckets = width;
        r->stamp = current_stamp();
    }
    uint32_t states = new_states(buckets);
    record(table)->states = states;
    uint32_t bucket_node = new_buckets(buckets);
    record(table)->buckets = bucket_node;
    if (kind == kind_hash) {
        uint32_t per_cell = new_cell_buckets(int32_t(n));
        record(table)->cell_buckets = per_cell;
        uint32_t chains = new_int_series(4);
        record(table)->chains = chains;
        uint32_t hashes = new_buckets(buckets);
        record(table)->hashes = hashes;
    }
    if (kind == kind_map) {
        uint32_t hashes = new_pair_hashes(source ? std::max<int64_t>(n, cell_count(from.w2) / 2) : n);
        record(table)->cell_buckets = hashes;
        uint32_t links = new_int_series(4);
        record(table)->chains = links;
    }
    if (kind >= kind_identity) {
        uint32_t entries = memory::alloc_bytes(int32_t(n * width));
        record(table)->keys = entries;
    } else if (!source) {
        uint32_t keys = memory::alloc_cells(int32_t(n));
        record(table)->keys = keys;
    } else {
        if (!from.w2 || buf(from.w2)->unit() != 16) corrupt();
        record(table)->keys = from.w2;
        index_from(table, int32_t(from.w1), kind == kind_map ? 2 : 1);
    }
    return table;
}

uint32_t detail::make_exact(uint32_t table) {
    if (uint32_t e = record(table)->exact) return e;
    ProtectTable keep(table);
    Record* r = record(table);
    Kind kind = Kind(r->kind);
    if (kind != kind_hash && kind != kind_map) corrupt();
    int32_t length = cell_count(r->keys);
    // A hash!'s indexes every cell; a map!'s only the keys that differ by
    // case from indexed ones, which come one at a time.
    int32_t n = kind == kind_hash ? std::max(length, 4) : 4;
    uint32_t size = checked_size(kind == kind_hash ? n * 1.5 : double(n) / load_factor);
    uint32_t e = alloc_filled(sizeof(Record), 1, 0);
    ProtectTable hold(e);
    Record* x = record(e);
    x->kind = kind;
    x->case_sensitive = 1;
    x->size = size;
    x->threshold = uint32_t(size * load_factor);
    x->keys = record(table)->keys;
    uint32_t states = new_states(size);
    record(e)->states = states;
    uint32_t buckets = new_buckets(size);
    record(e)->buckets = buckets;
    if (kind == kind_hash) {
        uint32_t per_cell = new_cell_buckets(length);
        record(e)->cell_buckets = per_cell;
        uint32_t chains = new_int_series(4);
        record(e)->chains = chains;
        uint32_t hashes = new_buckets(size);
        record(e)->hashes = hashes;
        for (int32_t i = 0; i < cell_count(record(e)->keys); i++)
            put_index(e, i);
    } else {
        uint32_t hashes = new_pair_hashes(length / 2 + 1);
        record(e)->cell_buckets = hashes;
    }
    record(table)->exact = e;
    return e;
}

uint32_t copy_table(uint32_t source_table, uint32_t key_series) {
    gc::ProtectNode keep_keys(&key_series);
    ProtectTable keep_source(source_table);
    uint32_t table = alloc_filled(sizeof(Record), 1, 0);
    ProtectTable hold(table);
    // The copy first shares the source's series, then gets its own one by
    // one: it is reachable and whole at every allocation.
    *record(table) = *record(source_table);
    record(table)->exact = 0;  // the copy's own comes last, over its own keys
    uint32_t states = memory::copy_bytes(record(source_table)->states);
    record(table)->states = states;
    uint32_t buckets = memory::copy_bytes(record(source_table)->buckets);
    record(table)->buckets = buckets;
    if (record(source_table)->kind == kind_map) {
        uint32_t hashes = memory::copy_bytes(record(source_table)->cell_buckets);
        record(table)->cell_buckets = hashes;
        if (record(source_table)->chains) {
            uint32_t links = memory::copy_bytes(record(source_table)->chains);
            record(table)->chains = links;
        }
    }
    if (record(source_table)->kind == kind_hash) {
        uint32_t per_cell = memory::copy_bytes(record(source_table)->cell_buckets);
        record(table)->cell_buckets = per_cell;
        uint32_t chains = memory::copy_bytes(record(source_table)->chains);
        record(table)->chains = chains;
        uint32_t hashes = memory::copy_bytes(record(source_table)->hashes);
        record(table)->hashes = hashes;
        // Each hash! edits its own chains.
        for (int32_t k = 0; k < int_count(chains); k++) {
            uint32_t chain = uint32_t(ints(chains)[k]);
            if (!chain) continue;
            uint32_t copy = memory::copy_bytes(chain);
            ints(record(table)->chains)[k] = int32_t(copy);
        }
    }
    if (!key_series) key_series = memory::copy_bytes(record(source_table)->keys);
    record(table)->keys = key_series;
    // A map!'s keys that differ by case only are indexed there alone; a
    // hash!'s second table is made again when a search needs it.
    if (uint32_t e = record(source_table)->exact; e && record(source_table)->kind == kind_map) {
        uint32_t copy = copy_table(e, key_series);
        record(table)->exact = copy;
    }
    return table;
}

void clear_table(uint32_t table) {
    Record* r = record(table);
    r->exact = 0;  // made again when needed
    SeriesBuffer* s = buf(r->states);
    std::memset(s->data(), 0xAA, s->size);
    r->count = r->occupied = r->edits = 0;
    r->bias = 0;
    if (r->kind == kind_map && r->chains) buf(r->chains)->tail = buf(r->chains)->head;
    if (r->kind == kind_hash) {
        buf(r->chains)->tail = buf(r->chains)->head;
        SeriesBuffer* cb = buf(r->cell_buckets);
        std::memset(cb->data(), 0xFF, cb->size);
    }
    // Entries no bucket names any more would be kept alive by the collector.
    if (r->kind >= kind_identity) buf(r->keys)->tail = buf(r->keys)->head;
}

// ------------------------------------------------------------ value keys

void put_key_status(uint32_t table, const Cell* key, int32_t* status) {
    Record* r = record(table);
    if (r->kind > kind_symbols) corrupt();
    int32_t index = index_of(r, key);
    put_index(table, index);
    // A hash!'s case-sensitive table indexes every cell too.
    if (uint32_t e = record(table)->exact; e && record(table)->kind == kind_hash) put_index(e, index);
    // Growth never rebuilds a table: no caller has to index it again.
    if (status) *status = 0;
}

void put_key(uint32_t table, const Cell* key) { put_key_status(table, key, nullptr); }

Cell* find(uint32_t table, const Cell* key_cell, int32_t from, int32_t skip, int32_t op, bool last, bool reverse) {
    gc::Local key(*key_cell);
    Record* r = record(table);
    if (r->kind > kind_symbols) return nullptr;
    if (r->kind == kind_hash && (stale(r) || (r->exact && stale(record(r->exact))))) {
        rebuild(table, cell_count(r->keys));
        r = record(table);
    }
    if (r->kind == kind_map && cell::type(&key) >= type_word && cell::type(&key) <= type_get_word)
        cell::set_type(&key, type_set_word);
    if (r->kind == kind_map) {
        int32_t v = find_map_index(table, &key, op, key_hash(r, &key));
        return v < 0 ? nullptr : cells(record(table)->keys) + v;
    }
    if (r->kind != kind_hash) {
        int32_t v = find_keyed(table, &key, op);
        return v < 0 ? nullptr : cells(record(table)->keys) + v;
    }
    // A search that tells letter case apart goes through the table that
    // hashes with case once a chain of keys alike but for case got long.
    if (op == 2 && r->exact) return find_in_chains(r->exact, &key, from, skip, op, last, reverse);
    int32_t considered = 0;
    Cell* found = find_in_chains(table, &key, from, skip, op, last, reverse, &considered);
    if (op != 2 || considered < exact_after) return found;
    int32_t at = found ? int32_t(found - cells(record(table)->keys)) : -1;
    make_exact(table);
    return at < 0 ? nullptr : cells(record(table)->keys) + at;
}

Cell* find_next_key(uint32_t table, const Cell* key_cell, int32_t* bucket, int32_t* start, int32_t* step) {
    gc::Local key(*key_cell);
    Record* r = record(table);
    if (r->kind > kind_symbols) return nullptr;
    if (r->kind == kind_map) {
        // The first key of the key's class, then the others by their links;
        // *bucket holds -2 - the index last answered.
        if (cell::type(&key) >= type_word && cell::type(&key) <= type_get_word) cell::set_type(&key, type_set_word);
        int32_t at = *bucket == -1 ? find_keyed(table, &key, 0) : *bucket <= -2 ? map_class_next(record(table), -2 - *bucket) : -1;
        if (at < 0) {
            *bucket = INT32_MAX;
            return nullptr;
        }
        *bucket = -2 - at;
        return cells(record(table)->keys) + at;
    }
    uint32_t mask = r->size - 1;
    uint32_t i;
    uint32_t k;
    if (*bucket < 0) {
        i = hash_value(&key, 0) & mask;
        *start = int32_t(i);
        k = 1;
    } else {
        k = uint32_t(*step);
        i = (uint32_t(*bucket) + k++) & mask;
        if (i == uint32_t(*start)) return nullptr;
    }
    for (;;) {
        r = record(table);
        uint32_t s = bucket_state(r, i);
        if (s == state_empty) break;
        if (s == state_used) {
            int32_t v = bucket_array(r)[i];
            v = r->kind == kind_hash ? first_index(r, v) : v;
            const Cell* c = cells(r->keys) + v;
            if (cell::type(c) == cell::type(&key) && compare_cells(c, &key, 0) == 0) {
                *bucket = int32_t(i);
                *step = int32_t(k);
                return cells(record(table)->keys) + v;
            }
        }
        i = (i + k++) & mask;
        if (i == uint32_t(*start)) break;
    }
    *bucket = int32_t(i);
    *step = int32_t(k);
    return nullptr;
}

void remove_key(uint32_t table, const Cell* key) {
    Record* r = record(table);
    int32_t index = index_of(r, key);
    if (r->kind == kind_hash) {
        unindex(table, index);
        if (r->exact) unindex(r->exact, index);
    } else if (r->kind == kind_map) {
        // The pair keeps its bucket; an empty header marks it removed.
        if (index + 1 >= cell_count(r->keys)) return;
        Cell* value = cells(r->keys) + index + 1;
        if (value->header == 0) return;
        value->header = 0;
        r->count--;
    }
    // Symbols and context words are never removed.
}

void index_from(uint32_t table, int32_t start, int32_t step) {
    if (start < 0) start = 0;
    if (step < 1) step = 1;
    Record* r = record(table);
    if (r->kind > kind_symbols) return;
    if (r->kind != kind_map) {
        for (int32_t i = start; i < cell_count(record(table)->keys); i += step)
            put_index(table, i);
        return;
    }
    index_map_pairs(table, start);
}

void rebuild(uint32_t table, int32_t n) {
    Record* r = record(table);
    if (r->kind >= kind_identity) {
        rebuild_identity(table, n);
        return;
    }
    if (r->kind != kind_hash) return;
    rebuild_one(table, n);
    if (uint32_t e = record(table)->exact) rebuild_one(e, n);
}

void detail::rebuild_one(uint32_t table, int32_t n) {
    Record* r = record(table);
    CollectionsOff off;
    int32_t length = cell_count(r->keys);
    uint32_t size = checked_size(std::max(n, 0) * 1.5);
    uint32_t states = new_states(size);
    uint32_t buckets = new_buckets(size);
    uint32_t per_cell = new_cell_buckets(length);
    uint32_t hashes = new_buckets(size);
    r = record(table);
    r->states = states;
    r->buckets = buckets;
    r->cell_buckets = per_cell;
    r->hashes = hashes;
    buf(r->chains)->tail = buf(r->chains)->head;
    r->count = r->occupied = r->stamp = r->edits = 0;
    r->bias = 0;
    r->size = size;
    r->threshold = uint32_t(size * load_factor);
    for (int32_t i = 0; i < length; i++)
        put_index(table, i);
}

void resize_in_place(uint32_t table, uint32_t request) {
    Record* r = record(table);
    if (r->kind == kind_hash) {
        rebuild_one(table, int32_t(std::min<uint32_t>(request, largest_size)) * 2 / 3);
        return;
    }
    uint32_t old_size = r->size;
    uint32_t size = checked_size(double(request));
    uint32_t threshold = uint32_t(size * load_factor + 0.5);
    // A map!'s count holds its keys alike but for case, which lie in the
    // case-sensitive table, not in this one.
    if (r->kind != kind_map && r->count >= threshold) return;
    uint32_t states = new_states(size);
    gc::ProtectNode keep_states(&states);
    if (size > old_size) ensure_ints(record(table)->buckets, int32_t(size), 0);
    // From here on nothing allocates.
    r = record(table);
    if (r->kind == kind_map && r->occupied < threshold) {
        place_map_keys(r, states, size, threshold);
        return;
    }
    Record view = *r;  // probes the new states while the old ones say what is left to move
    view.states = states;
    int32_t* slots = bucket_array(r);
    uint32_t placed = 0;
    for (uint32_t j = 0; j < old_size; j++) {
        if (bucket_state(r, j) != state_used) continue;
        set_bucket_state(r, j, state_empty);
        int32_t moving = slots[j];
        for (;;) {
            Probe p(entry_hash(r, moving), size);
            while (bucket_state(&view, p.i) != state_empty)
                if (!p.next()) corrupt();
            uint32_t b = p.i;
            set_bucket_state(&view, b, state_used);
            placed++;
            // An old entry still waiting there is kicked out and placed next.
            bool evict = b < old_size && bucket_state(r, b) == state_used;
            int32_t evicted = slots[b];
            slots[b] = moving;
            if (!evict) break;
            set_bucket_state(r, b, state_empty);
            moving = evicted;
        }
    }
    r->states = states;
    r->size = size;
    r->threshold = threshold;
    r->occupied = placed;
    if (r->kind == kind_hash) {
        int32_t* cb = ints(r->cell_buckets);
        int32_t known = int_count(r->cell_buckets);
        for (uint32_t b = 0; b < size; b++) {
            if (bucket_state(r, b) != state_used) continue;
            int32_t v = slots[b];
            if (v >= 0) {
                if (cell_index(r, v) < known) cb[cell_index(r, v)] = int32_t(b) + 1;
                continue;
            }
            uint32_t chain = chain_node(r, -v);
            for (int32_t m = 0; m < int_count(chain); m++)
                if (cell_index(r, ints(chain)[m]) < known) cb[cell_index(r, ints(chain)[m])] = int32_t(b) + 1;
        }
    }
}

// ------------------------------------------------------------- marking

void mark(uint32_t table) {
    if (!gc::mark_series(table)) return;
    const Record* r = record(table);
    if (r->kind <= kind_map && r->exact) mark(r->exact);
    if (r->kind == kind_map) {
        gc::mark_series(r->cell_buckets);
        if (r->chains) gc::mark_series(r->chains);
    }
    if (r->kind == kind_hash) {
        gc::mark_series(r->cell_buckets);
        gc::mark_series(r->hashes);
        if (gc::mark_series(r->chains)) {
            SeriesBuffer* chains = buf(r->chains);
            auto* first = reinterpret_cast<const uint32_t*>(chains->head_ptr());
            auto* last = reinterpret_cast<const uint32_t*>(chains->tail_ptr());
            for (const uint32_t* chain = first; chain < last; chain++) gc::mark_series(*chain);
        }
    }
    gc::mark_series(r->states);
    gc::mark_series(r->buckets);
    if (r->kind < kind_identity) {
        gc::mark_series_cells(r->keys);
        return;
    }
    if (!gc::mark_series(r->keys)) return;
    // Marking only pushes onto the collector's stack: nothing moves here.
    uint32_t width = entry_width(r);
    SeriesBuffer* entries = buf(r->keys);
    for (uint32_t at = entries->head; width >= sizeof(EntryHead) && at + width <= entries->tail; at += width) {
        if (entry_state(r, int32_t(at)) != entry_live) continue;
        auto* cells = reinterpret_cast<const Cell*>(entries->data() + at + sizeof(EntryHead));
        gc::mark_cells(cells, cells + (width - sizeof(EntryHead)) / sizeof(Cell));
    }
}

}  // namespace vum::hashtable
