// Identity tables (kind 3): raw 32-bit identities, each with its data
// cells, in entries appended to a byte series that the buckets index by
// offset; an identity that is a series node goes when the collector finds
// that series unmarked.
#include <algorithm>
#include <cstring>

#include "memory/cell-access.h"
#include "memory/hash-table-internal.h"
#include "memory/hash-table.h"
#include "memory/series.h"

namespace vum::hashtable {

using namespace detail;

namespace {
// The key's bucket, or -1 with `slot` set to where it would go.
int32_t probe_identity(const Record* r, uint32_t key, int32_t* slot) {
    int32_t deleted = -1;
    bool found = false;
    // Identities compare as numbers: nothing runs that could move the
    // arrays, so the probe never reads them again.
    int64_t stop = probe(
        r, 0, fmix32(key),
        [&](const Record* at, uint32_t, int32_t offset) {
            // Keys are raw 32-bit values compared by equality alone, so the probe stops on the
            // first bucket whose entry holds the same number.
            found = entry_key(at, offset) == key;
            return found ? Seen::found : Seen::passed;
        },
        [&](uint32_t bucket) { deleted = int32_t(bucket); });
    if (found) return int32_t(stop);
    // A tombstone the probe reported is preferred over the stopping bucket, so an insert reuses it
    // and `occupied` does not grow.
    if (slot) *slot = deleted >= 0 ? deleted : int32_t(stop);
    return -1;
}

// Places an entry in a table known not to hold its key.
void place_identity(Record* r, int32_t offset) {
    int32_t slot = -1;
    probe_identity(r, entry_key(r, offset), &slot);
    if (slot < 0) corrupt();
    // `occupied` counts buckets that are used or deleted; it rises only when an empty bucket is
    // taken, and it is what the rebuild threshold is tested against.
    if (bucket_state(r, uint32_t(slot)) == state_empty) r->occupied++;
    r->count++;
    set_bucket_state(r, uint32_t(slot), state_used);
    bucket_array(r)[slot] = offset;
}

template <class Fn>
void for_each_live_entry(const Record* r, Fn fn) {
    uint32_t width = entry_width(r);
    // An entry narrower than its head cannot be read, and a zero width would never advance the
    // walk.
    if (width < sizeof(EntryHead)) return;
    SeriesBuffer* b = buf(r->keys);
    // Entries are walked from head to tail in steps of one width; removed entries are skipped but
    // still take their space.
    for (uint32_t at = b->head; at + width <= b->tail; at += width)
        if (entry_state(r, int32_t(at)) == entry_live) fn(int32_t(at));
}

// After a compaction: every live entry placed afresh, in the same arrays.
void rehash_identity(uint32_t table) {
    Record* r = record(table);
    SeriesBuffer* s = buf(r->states);
    std::memset(s->data(), 0xAA, s->size);
    // The counts start from zero because `place_identity` raises them once for each live entry it
    // places.
    r->count = r->occupied = 0;
    for_each_live_entry(r, [&](int32_t at) { place_identity(r, at); });
    // The fresh stamp stops `check_identity_stamp` from rehashing again until the table is stale.
    r->stamp = current_stamp();
}

void check_identity_stamp(uint32_t table) {
    if (stale(record(table))) rehash_identity(table);
}

}  // namespace

void detail::rebuild_identity(uint32_t table, int32_t n, int64_t room) {
    uint32_t size = checked_size(std::max(n, 4));
    uint32_t states = new_states(size);
    // Each new series is protected so that a later allocation in this function cannot collect it.
    gc::ProtectNode keep_states(&states);
    uint32_t buckets = new_buckets(size);
    gc::ProtectNode keep_buckets(&buckets);
    Record* r = record(table);
    uint32_t width = std::max<uint32_t>(r->cell_buckets, 16);
    // There is room for at least twice the live count, the caller's `room`, or four entries. For
    // example, count 10 and room 0 give 20 slots of `width` bytes each.
    int64_t slots = std::max<int64_t>({int64_t(r->count) * 2, room, 4});
    if (slots * width > cell::max_series_bytes) too_big();
    uint32_t entries = memory::alloc_bytes(int32_t(slots * width));
    gc::ProtectNode keep_entries(&entries);
    // Everything is allocated: from here on nothing moves.
    r = record(table);
    Record fresh = *r;
    fresh.states = states;
    fresh.buckets = buckets;
    fresh.keys = entries;
    fresh.size = size;
    fresh.threshold = uint32_t(size * load_factor + 0.5);
    fresh.count = fresh.occupied = 0;
    uint32_t needed = 0;
    // This sums the bytes the live entries need, so the copy below cannot run past the new series.
    for_each_live_entry(r, [&](int32_t) { needed += width; });
    if (buf(entries)->size < needed) corrupt();
    // Only live entries are copied, packed one after another. Their offsets change, so each one is
    // placed afresh in the new buckets.
    for_each_live_entry(r, [&](int32_t at) {
        SeriesBuffer* e = buf(entries);
        std::memcpy(e->tail_ptr(), entry_at(r, at), width);
        int32_t offset = int32_t(e->tail);
        e->tail += width;
        place_identity(&fresh, offset);
    });
    fresh.stamp = current_stamp();
    *r = fresh;
}

namespace {
bool node_marked(uint32_t node) {
    // A zero node, or one with no frame, counts as unmarked, so sweeping drops its entry.
    if (!node || !memory::node_frame_of(node)) return false;
    SeriesBuffer* b = nodes::buffer(node);
    if (!b || (reinterpret_cast<uintptr_t>(b) & 1)) return false;
    return (b->flags & series_flags::mark) != 0;
}
}  // namespace

Cell* put_pointer(uint32_t table, uint32_t key) {
    if (record(table)->kind < kind_identity) corrupt();
    check_identity_stamp(table);
    Record* r = record(table);
    if (r->occupied >= r->threshold) {
        // If live entries fill at least half the buckets, the table grows; otherwise it is rebuilt
        // near its current size, which clears tombstones. For example, size 16 with count 8 asks
        // for 17, and count 3 asks for 15.
        rebuild_identity(table, int32_t(2 * uint64_t(r->count) >= r->size ? r->size + 1 : r->size - 1));
        r = record(table);
    }
    int32_t slot = -1;
    int32_t found = probe_identity(r, key, &slot);
    // The data cells begin 16 bytes into an entry, just after its head.
    if (found >= 0) return reinterpret_cast<Cell*>(entry_at(r, bucket_array(r)[found]) + 16);
    if (slot < 0) corrupt();
    uint32_t width = r->cell_buckets;
    uint8_t* entry = series::alloc_tail_bytes(r->keys, int32_t(width));
    // Appending may move the series or the record, so the record is fetched again before it is
    // written.
    r = record(table);
    std::memset(entry, 0, width);
    auto* head = reinterpret_cast<EntryHead*>(entry);
    head->state = entry_live;
    head->key = key;
    // Each 16-byte cell after the head starts as unset.
    for (uint32_t at = 16; at < width; at += 16) reinterpret_cast<Cell*>(entry + at)->header = type_unset;
    if (bucket_state(r, uint32_t(slot)) == state_empty) r->occupied++;
    r->count++;
    set_bucket_state(r, uint32_t(slot), state_used);
    bucket_array(r)[slot] = int32_t(entry - buf(r->keys)->data());
    return reinterpret_cast<Cell*>(entry + 16);
}

void reserve_pointer(uint32_t table, int32_t more) {
    if (record(table)->kind < kind_identity || more <= 0) return;
    check_identity_stamp(table);
    Record* r = record(table);
    uint32_t width = r->cell_buckets;
    int64_t live = int64_t(r->count) + more;
    // put_pointer rebuilds when the occupied buckets reach the threshold.
    if (int64_t(r->occupied) + more >= int64_t(r->threshold)) {
        // The bucket count comes from the live count divided by the load factor, capped at
        // `largest_size`. Passing `live` as room sizes the entry series for every expected entry.
        rebuild_identity(table, int32_t(std::min<double>(double(live) / load_factor + 1, largest_size)), live);
        return;
    }
    SeriesBuffer* b = buf(r->keys);
    // Without a rebuild, the entry series is grown now so that `more` appends fit without moving
    // it.
    int64_t want = int64_t(b->tail) + int64_t(more) * width;
    if (want > int64_t(b->size)) {
        if (want > cell::max_series_bytes) too_big();
        memory::expand_copy(r->keys, int32_t(want));
    }
}

Cell* find_pointer(uint32_t table, uint32_t key) {
    if (record(table)->kind < kind_identity) return nullptr;
    check_identity_stamp(table);
    Record* r = record(table);
    int32_t found = probe_identity(r, key, nullptr);
    return found < 0 ? nullptr : reinterpret_cast<Cell*>(entry_at(r, bucket_array(r)[found]) + 16);
}

Cell* remove_pointer(uint32_t table, uint32_t key) {
    if (record(table)->kind < kind_identity) return nullptr;
    check_identity_stamp(table);
    Record* r = record(table);
    int32_t found = probe_identity(r, key, nullptr);
    if (found < 0) return nullptr;
    uint8_t* entry = entry_at(r, bucket_array(r)[found]);
    // The entry stays in the series, marked removed, until a rebuild packs only live entries. Its
    // bucket becomes a tombstone and `occupied` is unchanged.
    reinterpret_cast<EntryHead*>(entry)->state = entry_removed;
    set_bucket_state(r, uint32_t(found), state_deleted);
    r->count--;
    return reinterpret_cast<Cell*>(entry + 16);
}

void sweep_pointer(uint32_t table) {
    Record* r = record(table);
    if (r->kind < kind_identity) return;
    for (uint32_t b = 0; b < r->size; b++) {
        if (bucket_state(r, b) != state_used) continue;
        uint8_t* entry = entry_at(r, bucket_array(r)[b]);
        // Each key is read as a series node; an entry whose node the collector left unmarked is
        // removed.
        if (node_marked(reinterpret_cast<EntryHead*>(entry)->key)) continue;
        reinterpret_cast<EntryHead*>(entry)->state = entry_removed;
        set_bucket_state(r, b, state_deleted);
        r->count--;
    }
}

}  // namespace vum::hashtable
