// What the hash table's files share (memory/hash-table*.cpp): the series
// helpers, the probe, and each kind's steps that the common code takes.
// memory/hash-table-keys.cpp hashes and compares keys; memory/hash-table.cpp
// holds what every kind does alike and the plain keyed table, which the
// symbol tables are; memory/hash-table-hash.cpp the chains of hash!,
// memory/hash-table-map.cpp the pairs of map!, memory/hash-table-identity.cpp
// the identity entries.
#pragma once
#include <algorithm>
#include <cstdint>

#include "memory/collector.h"
#include "memory/hash-table.h"
#include "memory/memory-manager.h"
#include "memory/series-buffer.h"
#include "memory/series.h"

namespace vum::hashtable::detail {

constexpr double load_factor = 0.77;
constexpr uint32_t largest_size = 1u << 28;  // buckets: beyond this the arrays outgrow a series

[[noreturn]] void corrupt();
[[noreturn]] void too_big();

// ------------------------------------------------------- series helpers

inline SeriesBuffer* buf(uint32_t node) { return nodes::buffer(node); }

inline int32_t* ints(uint32_t node) { return reinterpret_cast<int32_t*>(buf(node)->head_ptr()); }

inline int32_t int_count(uint32_t node) {
    SeriesBuffer* b = buf(node);
    return int32_t((b->tail - b->head) / 4);
}

// The keys: a hash!'s block (only read here) or a map's pairs, which are data,
// never code; so no write here needs the barrier.
inline Cell* cells(uint32_t node) { return series::cells_mut_untracked(node); }

inline int32_t cell_count(uint32_t node) {
    SeriesBuffer* b = buf(node);
    return int32_t((b->tail - b->head) / 16);
}

// A series of `bytes` bytes in units of `unit`, every byte `fill`, the tail
// at its end.
uint32_t alloc_filled(int64_t bytes, int32_t unit, uint8_t fill);
// The same left as the allocator gives it, for arrays written whole before
// any entry is read.
uint32_t alloc_unfilled(int64_t bytes, int32_t unit);

inline uint32_t new_states(uint32_t size) { return alloc_filled(std::max<uint32_t>(size / 4, 4), 1, 0xAA); }
inline uint32_t new_buckets(uint32_t size) { return alloc_filled(int64_t(size) * 4, 4, 0); }
inline uint32_t new_cell_buckets(int32_t entries) {
    return alloc_filled(int64_t(std::max(entries, 4)) * 4, 4, 0xFF);
}
inline uint32_t new_int_series(int32_t room) { return memory::alloc_series(room, 4, 0); }

// Grows an int32 series to hold at least `entries` entries, new ones `fill`.
void ensure_ints(uint32_t node, int32_t entries, uint8_t fill);
void append_int(uint32_t node, int32_t v);
uint32_t checked_size(double request);

// Allocations never start a collection while this lives; the previous
// switch comes back on every exit, a raised error included.
struct CollectionsOff {
    int32_t saved;
    CollectionsOff() : saved(gc::state.enabled) { gc::state.enabled = 0; }
    ~CollectionsOff() { gc::state.enabled = saved; }
    CollectionsOff(const CollectionsOff&) = delete;
    CollectionsOff& operator=(const CollectionsOff&) = delete;
};

inline uint32_t current_stamp() { return uint32_t(gc::state.collections) + 1; }

inline bool stale(const Record* r) {
    return ((r->stamp && r->stamp != current_stamp()) || (r->edits && r->edits != key_edits + 1)) &&
           !gc::in_progress();
}

// ----------------------------------------------------- probing

struct Probe {
    uint32_t mask, start, i, k;
    Probe(uint32_t hash, uint32_t size) : mask(size - 1), start(hash & (size - 1)), i(hash & (size - 1)), k(1) {}
    // Moves on; false when back at the start.
    bool next() {
        i = (i + k++) & mask;
        return i != start;
    }
};

// What a probe's visit of a used bucket did: passed over it without
// running anything, compared its key (which may collect, moving the table's
// arrays) and went on, or found what it looked for.
enum class Seen : uint8_t { passed, compared, found };

// The probe for `hash` over the buckets of table r: visit(record, bucket,
// value) for each used bucket on the path until one says found,
// deleted(bucket) for each deleted one. The record and its arrays are read
// once, and read again (from `table`, r's node) only after a visit that
// compared a key. The bucket where the walk stopped: the one found, else the
// first empty one; -1 when the path came back to its start.
template <class Visit, class Deleted>
[[gnu::always_inline]] inline int64_t probe(const Record* r, uint32_t table, uint32_t hash, Visit visit,
                                            Deleted deleted) {
    Probe p(hash, r->size);
    const uint32_t* states = reinterpret_cast<const uint32_t*>(nodes::buffer(r->states)->head_ptr());
    const int32_t* buckets = bucket_array(r);
    do {
        uint32_t s = (states[p.i >> 4] >> ((p.i & 15) * 2)) & 3;
        if (s == state_empty) return p.i;
        if (s != state_used) {
            deleted(p.i);
            continue;
        }
        Seen seen = visit(r, p.i, buckets[p.i]);
        if (seen == Seen::found) return p.i;
        if (seen == Seen::compared) {
            r = record(table);
            states = reinterpret_cast<const uint32_t*>(nodes::buffer(r->states)->head_ptr());
            buckets = bucket_array(r);
        }
    } while (p.next());
    return -1;
}
// A keyed table's (plain, map!, hash!), whose keys' comparisons may collect.
template <class Visit, class Deleted>
[[gnu::always_inline]] inline int64_t probe_keyed(uint32_t table, uint32_t hash, Visit visit, Deleted deleted) {
    return probe(record(table), table, hash, visit, deleted);
}

// A key's hash in table r, and the comparison under which its equal keys
// are one entry (a hash!'s chain, a map!'s key).
inline uint32_t key_hash(const Record* r, const Cell* key) { return hash_value(key, int32_t(r->case_sensitive)); }
inline int32_t entry_op(const Record* r) { return r->case_sensitive ? 2 : 0; }

// The case-sensitive table of a hash! or map! (see Record::exact), made
// empty (map!) or indexing every cell (hash!) when it is not there yet.
uint32_t make_exact(uint32_t table);

// Keys hashed by a series' identity: their hashes date from the last rebuild.
bool hashed_by_address(uint8_t type);
// The comparison installed at start (default_compare's).
int32_t default_compare_impl(const Cell* a, const Cell* b, int32_t op);

// Kinds 1-2: the index of the first key on the probe path that has the
// key's type byte (any, for a search probe) and passes op; -1 when none.
// hash is the key's hash_value.
int32_t find_keyed(uint32_t table, const Cell* key, int32_t op, uint32_t hash);
int32_t find_keyed(uint32_t table, const Cell* key, int32_t op);
// Indexes cell `index` of the key series; known_hash, when given, is the
// cell's hash_value.
void put_index(uint32_t table, int32_t index, const uint32_t* known_hash = nullptr);

// ----------------------------------------------------- hash!: chains

uint32_t chain_node(const Record* r, int32_t k);

inline uint32_t* bucket_hashes(const Record* r) { return reinterpret_cast<uint32_t*>(buf(r->hashes)->head_ptr()); }

// The index of a bucket's first key cell (a chain's first member).
inline int32_t first_index(const Record* r, int32_t v) { return (v >= 0 ? v : ints(chain_node(r, -v))[0]) - r->bias; }
// A bucket's or chain's entry for cell `index`, and back (Record::bias).
inline int32_t stored_index(const Record* r, int32_t index) { return index + r->bias; }
inline int32_t cell_index(const Record* r, int32_t stored) { return stored - r->bias; }

int32_t cell_bucket(const Record* r, int32_t index);
// Takes one cell's entry out of a hash!'s table.
void unindex(uint32_t table, int32_t index);
// Records cell `index` under bucket `bucket` of a hash!: the cell joins the
// bucket's chain, which is made from the single index when needed.
void join_chain(uint32_t table, uint32_t bucket, int32_t index);
// find's search of a hash!, whose equal keys chain together; *considered,
// when given, receives the number of candidates compared.
Cell* find_in_chains(uint32_t table, const Cell* key, int32_t from, int32_t skip, int32_t op, bool last,
                     bool reverse, int32_t* considered = nullptr);
// A case-sensitive search of a hash! that compared this many candidates
// makes the table's case-sensitive one (Record::exact).
constexpr int32_t exact_after = 32;
// rebuild's work on one table, leaving the case-sensitive one alone.
void rebuild_one(uint32_t table, int32_t n);
// A hash!'s buckets placed again in `size` buckets by their kept hashes:
// no key is read or hashed, and deleted buckets are dropped.
void regrow_hash(uint32_t table, uint32_t size);

// ----------------------------------------------------- map!: pairs

// A map!'s bucket holds its key's pair number (cell index / 2) in bits
// 0-25 and the top five bits of the key's hash in bits 26-30. A probe passes
// over most keys that are not the one it looks for without reading their
// cells, which lie anywhere in a pair block of any size. Keys that match
// under any comparison used here hash alike, so their tags agree.
constexpr uint32_t map_pair_mask = (1u << 26) - 1;
inline int32_t map_bucket(int32_t index, uint32_t hash) { return int32_t(uint32_t(index) >> 1 | (hash >> 27) << 26); }
inline int32_t map_index(int32_t v) { return int32_t((uint32_t(v) & map_pair_mask) << 1); }
inline bool map_tag_differs(int32_t v, uint32_t hash) { return uint32_t(v) >> 26 != hash >> 27; }

// A map! keeps each indexed key's whole hash by its pair number, so that
// growth places the buckets again without hashing a key (a string key's
// hash reads every character). The array doubles when a pair outgrows it.
inline uint32_t* pair_hashes(const Record* r) { return reinterpret_cast<uint32_t*>(buf(r->cell_buckets)->head_ptr()); }

uint32_t new_pair_hashes(int64_t pairs);
// Room for the hash of pair `pair`. May allocate.
void reserve_pair_hash(uint32_t table, int32_t pair);
// A map!'s key index matching under op (0 or 2), removed pairs included,
// or -1: a strict match may be among the keys that differ from an indexed
// one by case only. hash is the key's hash in the first table.
int32_t find_map_index(uint32_t table, const Cell* key, int32_t op, uint32_t hash);
// A map!'s first table links the keys alike but for case in pair order
// (Record::chains, two int32 per pair: the next key's cell index + 1, and,
// for the first key of a class, the last one's + 1; 0 for none).
int32_t map_class_next(const Record* r, int32_t index);
// Links the key at `index` after the last of the class whose first key is
// at `head`.
void join_class(uint32_t table, int32_t head, int32_t index);
// Room for pair `pair`'s links. May allocate.
void reserve_links(uint32_t table, int32_t pair);
// resize_in_place's placing of a map!'s keys in new states of `size` buckets.
void place_map_keys(Record* r, uint32_t states, uint32_t size, uint32_t threshold);
// index_from's indexing of a map!'s pairs from cell `start`.
void index_map_pairs(uint32_t table, int32_t start);

// ----------------------------------------------------- identity entries

inline uint8_t* entry_at(const Record* r, int32_t offset) { return buf(r->keys)->data() + offset; }
inline EntryHead* entry_head(const Record* r, int32_t offset) {
    return reinterpret_cast<EntryHead*>(entry_at(r, offset));
}
inline uint32_t entry_key(const Record* r, int32_t offset) { return entry_head(r, offset)->key; }
inline uint32_t entry_state(const Record* r, int32_t offset) { return entry_head(r, offset)->state; }

// New arrays of round-up-pow2(n) buckets and a new entry series holding the
// live entries only, with room for `room` entries in all (at least twice the
// live ones).
void rebuild_identity(uint32_t table, int32_t n, int64_t room = 0);

}  // namespace vum::hashtable::detail
