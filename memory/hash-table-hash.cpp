// hash!: equal keys chain together. A bucket holds its key cell's index,
// or, negated, the number of a chain (an int32 series of the indexes of
// equal keys) in the table's list; `cell_buckets` holds each key cell's
// bucket + 1, so that a cell's entry is found without hashing it again.
// A chain is kept in the order of its cells, so that a search from any
// position, either way, starts at the first candidate past it instead of
// reading the chain from its start.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "memory/cell-access.h"
#include "memory/hash-table-internal.h"
#include "memory/hash-table.h"

namespace vum::hashtable {

using namespace detail;

uint32_t detail::chain_node(const Record* r, int32_t k) {
    if (k < 1 || k > int_count(r->chains)) corrupt();
    uint32_t node = uint32_t(ints(r->chains)[k - 1]);
    if (!node) corrupt();
    return node;
}

int32_t detail::cell_bucket(const Record* r, int32_t index) {
    if (index < 0 || index >= int_count(r->cell_buckets)) return -1;
    int32_t cb = ints(r->cell_buckets)[index];
    return cb > 0 ? cb - 1 : -1;
}

void detail::unindex(uint32_t table, int32_t index) {
    Record* r = record(table);
    int32_t b = cell_bucket(r, index);
    if (b < 0) return;
    ints(r->cell_buckets)[index] = -1;
    if (uint32_t(b) >= r->size || bucket_state(r, uint32_t(b)) != state_used) return;
    int32_t v = bucket_array(r)[b];
    if (v >= 0) {
        if (cell_index(r, v) != index) return;
    } else {
        uint32_t chain = chain_node(r, -v);
        int32_t n = int_count(chain);
        int32_t* m = ints(chain);
        int32_t at = int32_t(std::lower_bound(m, m + n, stored_index(r, index)) - m);
        if (at == n || m[at] != stored_index(r, index)) return;
        std::memmove(m + at, m + at + 1, size_t(n - at - 1) * 4);
        buf(chain)->tail -= 4;
        if (n > 1) return;
        // The chain's last index went: its slot in the list is freed, and
        // trailing free slots are cut so that the list does not creep.
        int32_t k = -v;
        ints(r->chains)[k - 1] = 0;
        SeriesBuffer* list = buf(r->chains);
        while (list->tail > list->head && reinterpret_cast<int32_t*>(list->tail_ptr())[-1] == 0) list->tail -= 4;
        bucket_array(r)[b] = k;
    }
    set_bucket_state(r, uint32_t(b), state_deleted);
    r->count--;
}

namespace {
// Closes the free slots of the chain list, renumbering the buckets of the
// chains that move. A freed slot is cut only when it trails the list, so
// chains made and dropped while an older one lives would grow the list
// without bound. Allocates nothing.
void compact_chains(Record* r) {
    int32_t* list = ints(r->chains);
    int32_t n = int_count(r->chains);
    int32_t w = 0;
    for (int32_t k = 0; k < n; k++) {
        uint32_t chain = uint32_t(list[k]);
        if (!chain) continue;
        if (k != w) {
            if (int_count(chain) < 1) corrupt();
            int32_t b = cell_bucket(r, cell_index(r, ints(chain)[0]));
            if (b < 0 || uint32_t(b) >= r->size || bucket_array(r)[b] != -(k + 1)) corrupt();
            bucket_array(r)[b] = -(w + 1);
            list[w] = int32_t(chain);
        }
        w++;
    }
    buf(r->chains)->tail = buf(r->chains)->head + uint32_t(w) * 4;
}
}  // namespace

void detail::join_chain(uint32_t table, uint32_t bucket, int32_t index) {
    Record* r = record(table);
    int32_t v = bucket_array(r)[bucket];
    if (v >= 0) {
        // Live chains are at most half the cells: a list longer than the
        // cells holds mostly free slots.
        if (int_count(r->chains) >= std::max(cell_count(r->keys), 16)) compact_chains(r);
        uint32_t chain = new_int_series(4);
        gc::ProtectNode keep(&chain);
        int32_t stored = stored_index(record(table), index);
        append_int(chain, std::min(v, stored));
        append_int(chain, std::max(v, stored));
        append_int(record(table)->chains, int32_t(chain));
        r = record(table);
        bucket_array(r)[bucket] = -int_count(r->chains);
    } else {
        uint32_t chain = chain_node(r, -v);
        int32_t stored = stored_index(r, index);
        append_int(chain, stored);
        // Cells join at the tail mostly; one inserted before others moves
        // the later entries up.
        int32_t* m = ints(chain);
        int32_t n = int_count(chain);
        int32_t at = int32_t(std::lower_bound(m, m + n - 1, stored) - m);
        std::memmove(m + at + 1, m + at, size_t(n - 1 - at) * 4);
        m[at] = stored;
    }
    ensure_ints(record(table)->cell_buckets, index + 1, 0xFF);
    ints(record(table)->cell_buckets)[index] = int32_t(bucket) + 1;
}

namespace {
// Renumbers the stored indexes of the cells in [lo, hi) of a hash! by `map`,
// once per single bucket and once per chain member; stored with the bias
// the table is to have (its own unless said).
// A map that does not keep the cells' order (a move, a reversal) says so:
// the chains it changed are put in order again.
template <class Map>
void renumber(uint32_t table, int32_t lo, int32_t hi, Map map, int64_t bias_after = INT64_MIN, bool reorders = false) {
    if (lo >= hi) return;
    Record* r = record(table);
    const int32_t bias = bias_after == INT64_MIN ? r->bias : int32_t(bias_after);
    if (int64_t(hi) - lo >= int64_t(r->size) / 4) {
        // Most of the table: its buckets read in order, each chain once,
        // rather than a bucket at random for each cell.
        // Nothing here allocates: the arrays stay where they are.
        int32_t* slots = bucket_array(r);
        const uint32_t* states = reinterpret_cast<const uint32_t*>(buf(r->states)->head_ptr());
        const int32_t* list = ints(r->chains);
        const int32_t lists = int_count(r->chains);
        const int32_t r_bias = r->bias;
        for (uint32_t b = 0, size = r->size; b < size; b++) {
            uint32_t word = states[b >> 4];
            // Sixteen empty buckets at once (their states all 2: 0xAAAAAAAA).
            if ((b & 15) == 0 && word == 0xAAAAAAAAu) {
                b += 15;
                continue;
            }
            if (((word >> ((b & 15) * 2)) & 3) != state_used) continue;
            int32_t v = slots[b];
            if (v >= 0) {
                int32_t at = v - r_bias;
                if (at >= lo && at < hi) slots[b] = map(at) + bias;
                continue;
            }
            if (-v > lists || !list[-v - 1]) corrupt();
            uint32_t chain = uint32_t(list[-v - 1]);
            int32_t* m = ints(chain);
            const int32_t n = int_count(chain);
            for (int32_t j = 0; j < n; j++) {
                int32_t at = m[j] - r_bias;
                if (at >= lo && at < hi) m[j] = map(at) + bias;
            }
            if (reorders) std::sort(m, m + n);
        }
        return;
    }
    std::vector<bool> chain_done(size_t(int_count(r->chains)) + 1);
    hi = std::min(hi, int_count(r->cell_buckets));
    for (int32_t i = std::max(lo, 0); i < hi; i++) {
        int32_t b = cell_bucket(r, i);
        if (b < 0 || uint32_t(b) >= r->size || bucket_state(r, uint32_t(b)) != state_used) continue;
        int32_t v = bucket_array(r)[b];
        if (v >= 0) {
            if (cell_index(r, v) == i) bucket_array(r)[b] = map(i) + bias;
            continue;
        }
        if (size_t(-v) >= chain_done.size() || chain_done[size_t(-v)]) continue;
        chain_done[size_t(-v)] = true;
        uint32_t chain = chain_node(r, -v);
        int32_t* m = ints(chain);
        for (int32_t j = 0, n = int_count(chain); j < n; j++) {
            int32_t at = cell_index(r, m[j]);
            if (at >= lo && at < hi) m[j] = map(at) + bias;
        }
        if (reorders) std::sort(m, m + int_count(chain));
    }
}
}  // namespace

namespace {
// Changes every stored index v in [from, from + span) of n entries, a vector
// of them at a time: a bulk move or reversal touches every bucket, and a
// test and a branch per entry would cost more than the block's own move of
// its cells. The unsigned test v - from < span is made a signed one, which
// every vector unit has (without it the compiler tests lane by lane): both
// sides with the sign bit flipped.
using Lanes4 = uint32_t __attribute__((vector_size(16)));
using SignedLanes4 = int32_t __attribute__((vector_size(16)));
using Lanes8 = uint32_t __attribute__((vector_size(32)));
using SignedLanes8 = int32_t __attribute__((vector_size(32)));

// What becomes of an index v in the range: v + by, or by - v (a mirror
// image about by / 2, which puts the range in reverse order).
enum class EntryChange { add, reflect };

template <EntryChange change, class Lanes, class SignedLanes>
[[gnu::always_inline]] inline void change_lanes(int32_t* entries, int32_t n, uint32_t from, uint32_t span,
                                                uint32_t by) {
    constexpr int32_t Bytes = sizeof(Lanes);
    constexpr int32_t count = Bytes / 4;
    const Lanes flip = Lanes{} + 0x80000000u;
    const Lanes base = Lanes{} + from;
    const SignedLanes width = SignedLanes((Lanes{} + span) ^ flip);
    const Lanes operand = Lanes{} + by;
    int32_t j = 0;
    for (; j + count <= n; j += count) {
        Lanes v;
        std::memcpy(&v, entries + j, Bytes);
        Lanes in = Lanes(SignedLanes((v - base) ^ flip) < width);  // a true lane is all ones
        if constexpr (change == EntryChange::add)
            v += in & operand;
        else
            v = (in & (operand - v)) | (~in & v);
        std::memcpy(entries + j, &v, Bytes);
    }
    for (; j < n; j++) {
        const uint32_t v = uint32_t(entries[j]);
        if (v - from < span) entries[j] = int32_t(change == EntryChange::add ? v + by : by - v);
    }
}

template <EntryChange change>
[[gnu::target("avx2")]] void change_entries_wide(int32_t* entries, int32_t n, uint32_t from, uint32_t span,
                                                 uint32_t by) {
    change_lanes<change, Lanes8, SignedLanes8>(entries, n, from, span, by);
}

template <EntryChange change>
void change_entries(int32_t* entries, int32_t n, uint32_t from, uint32_t span, uint32_t by) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        change_entries_wide<change>(entries, n, from, span, by);
    else
        change_lanes<change, Lanes4, SignedLanes4>(entries, n, from, span, by);
}

// The cells [lo, hi) of a hash! moved by shift, the order of all cells kept.
// A few cells are renumbered through their own entries; many by one pass
// over every bucket and chain member, whatever a bucket holds (the unused
// ones' leftovers are never read, a chain's number is negative and so out
// of range).
void shift_cells(uint32_t table, int32_t lo, int32_t hi, int32_t shift) {
    Record* r = record(table);
    if (int64_t(hi) - lo < int64_t(r->size) / 16) {
        renumber(table, lo, hi, [shift](int32_t i) { return i + shift; });
        return;
    }
    const uint32_t from = uint32_t(stored_index(r, lo));
    const uint32_t span = uint32_t(hi - lo);
    change_entries<EntryChange::add>(bucket_array(r), int32_t(r->size), from, span, uint32_t(shift));
    // Most chains hold a few cells: theirs are tested one by one, a pass
    // set up for vectors would cost more.
    const int32_t lists = int_count(r->chains);
    const int32_t* list = ints(r->chains);
    for (int32_t k = 0; k < lists; k++) {
        if (!list[k]) continue;
        SeriesBuffer* b = buf(uint32_t(list[k]));
        int32_t* m = reinterpret_cast<int32_t*>(b->data() + b->head);
        const int32_t n = int32_t((b->tail - b->head) / 4);
        if (n >= 16) {
            change_entries<EntryChange::add>(m, n, from, span, uint32_t(shift));
            continue;
        }
        for (int32_t j = 0; j < n; j++)
            if (uint32_t(m[j]) - from < span) m[j] += shift;
    }
}
}  // namespace

Cell* detail::find_in_chains(uint32_t table, const Cell* key_cell, int32_t from, int32_t skip, int32_t op, bool last,
                             bool reverse, int32_t* considered) {
    const Cell& key = *key_cell;
    if (skip < 1) skip = 1;
    bool backwards = last || reverse;
    // Whether cell l is a whole number of steps from the start, and matches.
    auto matches = [&](int32_t l) {
        int64_t distance = backwards ? int64_t(from) - l - 1 : int64_t(l) - from;
        if (((distance % skip) + skip) % skip != 0) return false;
        if (compare_cells(cells(record(table)->keys) + l, &key, op) == 0) return true;
        // Counted: a key alike but for what this search tells apart (copies
        // of the key itself would chain alike in any table).
        if (considered) ++*considered;
        return false;
    };
    // Keys of other types that the search's comparison takes as equal (a
    // word and a set-word) lie in buckets of their own on the same path:
    // each bucket's nearest candidate competes.
    int32_t best = -1;
    auto take = [&](int32_t l) {
        if (best < 0 || (backwards ? l > best : l < best)) best = l;
    };
    const uint32_t hash = key_hash(record(table), &key);
    probe_keyed(
        table, hash,
        [&](const Record* r, uint32_t bucket, int32_t v) {
            // Keys that match hash alike: another hash is another key.
            if (bucket_hashes(r)[bucket] != hash) return Seen::passed;
            if (compare_cells(cells(r->keys) + first_index(r, v), &key, entry_op(r)) != 0) return Seen::compared;
            if (v >= 0) {
                int32_t l = cell_index(r, v);
                if ((reverse ? l < from : l >= from) && matches(l)) take(l);
                return Seen::compared;
            }
            // The chain is in cell order: the walk starts where the search
            // does and ends at its first match. Entries are read afresh at
            // each step, as an installed compare may allocate.
            const int32_t k = -v;
            auto entry = [&](int32_t j) { return cell_index(record(table), ints(chain_node(record(table), k))[j]); };
            int32_t n = int_count(chain_node(r, k));
            const int32_t* m = ints(chain_node(r, k));
            int32_t first = int32_t(std::lower_bound(m, m + n, stored_index(r, from)) - m);
            if (reverse) {
                for (int32_t j = first - 1; j >= 0; j--)
                    if (matches(entry(j))) {
                        take(entry(j));
                        break;
                    }
            } else if (last) {
                for (int32_t j = n - 1; j >= first; j--)
                    if (matches(entry(j))) {
                        take(entry(j));
                        break;
                    }
            } else {
                for (int32_t j = first; j < n; j++)
                    if (matches(entry(j))) {
                        take(entry(j));
                        break;
                    }
            }
            return Seen::compared;
        },
        [](uint32_t) {});
    return best < 0 ? nullptr : cells(record(table)->keys) + best;
}

void remove_key_range(uint32_t table, int32_t index, int32_t n) {
    Record* r = record(table);
    if (r->kind != kind_hash) return;
    int32_t length = cell_count(r->keys);
    if (index < 0) index = 0;
    if (index >= length || n <= 0) return;
    n = std::min(n, length - index);
    if (index == 0 && n == length) {
        clear_table(table);
        return;
    }
    // Each removal lowers `count` itself, as far as buckets are freed.
    for (int32_t i = index; i < index + n; i++) unindex(table, i);
    if (uint32_t e = record(table)->exact)
        for (int32_t i = index; i < index + n; i++) unindex(e, i);
}

int32_t shift_indexes(uint32_t table, int32_t shift, int32_t from, int32_t count, bool move) {
    if (record(table)->kind != kind_hash || shift == 0) return 0;
    if (uint32_t e = record(table)->exact) shift_indexes(e, shift, from, count, move);
    if (from < 0 || int64_t(from) + shift < 0) corrupt();
    // Removed cells leave the table even when no cell follows them.
    if (move && shift < 0)
        for (int32_t i = from + shift; i < from; i++) unindex(table, i);
    if (count <= 0) return 0;
    shift_cells(table, from, from + count, shift);
    if (!move) return 0;
    int32_t to = from + shift;
    ensure_ints(record(table)->cell_buckets, std::max(from, to) + count, 0xFF);
    int32_t* cb = ints(record(table)->cell_buckets);
    std::memmove(cb + to, cb + from, size_t(count) * 4);
    // What the moved entries left behind is not indexed: removed cells, or
    // room for the inserted ones.
    int32_t lo = shift > 0 ? from : to + count;
    int32_t hi = shift > 0 ? to : from + count;
    std::fill(cb + lo, cb + hi, -1);
    return 0;
}

void move_indexes(uint32_t table, int32_t to, int32_t from, int32_t count) {
    if (record(table)->kind != kind_hash || count <= 0 || from < 0 || to < 0) return;
    if (uint32_t e = record(table)->exact) move_indexes(e, to, from, count);
    if (to >= from && to <= from + count) return;
    int32_t lo = std::min(to, from);
    int32_t hi = std::max(to, from + count);
    ensure_ints(record(table)->cell_buckets, hi, 0xFF);
    if (to < from) {
        renumber(table, lo, hi, [=](int32_t i) { return i < from ? i + count : i - (from - to); }, INT64_MIN, true);
        int32_t* cb = ints(record(table)->cell_buckets);
        std::rotate(cb + to, cb + from, cb + from + count);
    } else {
        renumber(table, lo, hi, [=](int32_t i) { return i < from + count ? i + (to - count - from) : i - count; },
                 INT64_MIN, true);
        int32_t* cb = ints(record(table)->cell_buckets);
        std::rotate(cb + from, cb + from + count, cb + to);
    }
}

namespace {
// The single cells [from, from + count) of a hash! put in reverse order, by
// one pass over every bucket and chain: a chain's members in the range
// stand together, and reversed they are in order again.
void reverse_cells(uint32_t table, int32_t from, int32_t count) {
    Record* r = record(table);
    const uint32_t lo = uint32_t(stored_index(r, from));
    const uint32_t span = uint32_t(count);
    const uint32_t mirror = 2 * lo + span - 1;
    change_entries<EntryChange::reflect>(bucket_array(r), int32_t(r->size), lo, span, mirror);
    const int32_t lists = int_count(r->chains);
    for (int32_t k = 0; k < lists; k++) {
        uint32_t chain = uint32_t(ints(r->chains)[k]);
        if (!chain) continue;
        int32_t* m = ints(chain);
        int32_t n = int_count(chain);
        int32_t first = int32_t(std::lower_bound(m, m + n, int32_t(lo)) - m);
        int32_t last = int32_t(std::lower_bound(m, m + n, int32_t(lo + span)) - m);
        if (last - first < 1) continue;
        change_entries<EntryChange::reflect>(m + first, last - first, lo, span, mirror);
        std::reverse(m + first, m + last);
    }
    ensure_ints(record(table)->cell_buckets, from + count, 0xFF);
    int32_t* cb = ints(record(table)->cell_buckets) + from;
    std::reverse(cb, cb + count);
}
}  // namespace

void reverse_indexes(uint32_t table, int32_t from, int32_t count, int32_t width) {
    if (record(table)->kind != kind_hash || count <= 0 || from < 0 || width < 1 || count % width) return;
    if (uint32_t e = record(table)->exact) reverse_indexes(e, from, count, width);
    if (width == 1 && int64_t(count) >= int64_t(record(table)->size) / 16) {
        reverse_cells(table, from, count);
        return;
    }
    int32_t records = count / width;
    renumber(
        table, from, from + count,
        [=](int32_t i) {
            int32_t k = i - from;
            return from + (records - 1 - k / width) * width + k % width;
        },
        INT64_MIN, true);
    ensure_ints(record(table)->cell_buckets, from + count, 0xFF);
    int32_t* cb = ints(record(table)->cell_buckets) + from;
    for (int32_t a = 0, b = records - 1; a < b; a++, b--) std::swap_ranges(cb + a * width, cb + (a + 1) * width, cb + b * width);
}

void permute_indexes(uint32_t table, int32_t from, int32_t count, const int32_t* origin) {
    if (record(table)->kind != kind_hash || count <= 0 || from < 0) return;
    int32_t k = 0;
    while (k < count && origin[k] == k) k++;
    if (k == count) return;  // sorted already: every entry stands
    std::vector<int32_t> place(size_t(count), 0);
    for (k = 0; k < count; k++) place[size_t(origin[k])] = k;
    for (uint32_t t = table; t; t = t == table ? record(table)->exact : 0) {
        renumber(t, from, from + count, [&](int32_t i) { return from + place[size_t(i - from)]; }, INT64_MIN, true);
        ensure_ints(record(t)->cell_buckets, from + count, 0xFF);
        int32_t* cb = ints(record(t)->cell_buckets) + from;
        std::vector<int32_t> before(cb, cb + count);
        for (k = 0; k < count; k++) cb[k] = before[size_t(origin[k])];
    }
}

namespace {
// What place_buckets did: the buckets it filled, and the cells they name.
struct PlacedBuckets {
    uint32_t buckets = 0;
    uint32_t cells = 0;
};

// A bucket that place_buckets' `entry` leaves out.
constexpr int32_t left_out = INT32_MIN;

// Places the used buckets of `from` again, in their order, in the arrays of
// `into` (new ones, every bucket empty), each by its kept hash: no key is
// read or hashed. entry(v) is what a bucket holding v holds in `into` (as
// `into` stores indexes and numbers its chains), or left_out; note(stored,
// bucket) is told each cell that a placed bucket names, by its stored index.
// Nothing here allocates.
template <class Entry, class Note>
[[gnu::always_inline]] inline PlacedBuckets place_buckets(const Record* from, Record* into, Entry entry, Note note) {
    int32_t* into_buckets = bucket_array(into);
    uint32_t* into_hashes = bucket_hashes(into);
    const int32_t* source_buckets = bucket_array(from);
    const uint32_t* source_hashes = bucket_hashes(from);
    // The states are read and written a word of 16 buckets at a time: a
    // used bucket's two bits are both clear.
    const uint32_t* source_states = reinterpret_cast<const uint32_t*>(buf(from->states)->head_ptr());
    uint32_t* into_states = reinterpret_cast<uint32_t*>(buf(into->states)->head_ptr());
    // Read once: the compiler cannot tell that the arrays' writes leave
    // the records alone.
    const uint32_t size = into->size;
    const uint32_t source_size = from->size;
    PlacedBuckets placed;
    for (uint32_t w = 0; w < (source_size + 15) / 16; w++) {
        uint32_t used = ~(source_states[w] | source_states[w] >> 1) & 0x55555555u;
        if (source_size - w * 16 < 16) used &= (1u << (source_size - w * 16) * 2) - 1;
        for (; used; used &= used - 1) {
            const uint32_t j = w * 16 + uint32_t(__builtin_ctz(used)) / 2;
            const int32_t v = entry(source_buckets[j]);
            if (v == left_out) continue;
            const uint32_t hash = source_hashes[j];
            Probe p(hash, size);
            while ((into_states[p.i >> 4] >> (p.i & 15) * 2 & 3) != state_empty)
                if (!p.next()) corrupt();
            into_states[p.i >> 4] &= ~(3u << (p.i & 15) * 2);
            into_buckets[p.i] = v;
            into_hashes[p.i] = hash;
            placed.buckets++;
            if (v >= 0) {
                note(v, p.i);
                placed.cells++;
                continue;
            }
            const uint32_t chain = chain_node(into, -v);
            const int32_t* m = ints(chain);
            const int32_t n = int_count(chain);
            for (int32_t k = 0; k < n; k++) note(m[k], p.i);
            placed.cells += uint32_t(n);
        }
    }
    return placed;
}
}  // namespace

void detail::regrow_hash(uint32_t table, uint32_t size) {
    uint32_t states = new_states(size);
    gc::ProtectNode keep_states(&states);
    uint32_t buckets = new_buckets(size);
    gc::ProtectNode keep_buckets(&buckets);
    uint32_t hashes = new_buckets(size);
    // From here on nothing allocates.
    Record* r = record(table);
    Record view = *r;
    view.states = states;
    view.buckets = buckets;
    view.hashes = hashes;
    view.size = size;
    int32_t* cb = ints(r->cell_buckets);
    const uint32_t known = uint32_t(int_count(r->cell_buckets));
    const int32_t bias = r->bias;
    const PlacedBuckets placed = place_buckets(
        r, &view, [](int32_t v) { return v; },
        [&](int32_t stored, uint32_t bucket) {
            const uint32_t at = uint32_t(stored - bias);
            if (at < known) cb[at] = int32_t(bucket) + 1;
        });
    r->states = states;
    r->buckets = buckets;
    r->hashes = hashes;
    r->size = size;
    r->threshold = uint32_t(size * load_factor);
    r->occupied = placed.buckets;
}

uint32_t index_part(uint32_t source_table, uint32_t key_series, int32_t from, int32_t count) {
    const Record* s = record(source_table);
    if (s->kind != kind_hash || s->case_sensitive || stale(s) || from < 0 || count < 1) return 0;
    if (int64_t(from) + count > cell_count(s->keys) || count != cell_count(key_series)) return 0;
    if (int64_t(count) < int64_t(s->size) / 8 || int_count(s->cell_buckets) < from + count) return 0;
    if (std::memcmp(cells(key_series), cells(s->keys) + from, size_t(count) * 16) != 0) return 0;
    gc::ProtectNode keep_keys(&key_series);
    ProtectTable keep_source(source_table);
    // Under a bias moved on by `from`, each cell of the copy has the stored
    // index its original has: buckets and chains carry over as they are.
    const int32_t lo = stored_index(s, from);
    const uint32_t span = uint32_t(count);
    uint32_t table = create(4, nullptr, kind_hash, 0);
    ProtectTable hold(table);
    // What each of the source's chains becomes in the copy: left out (no
    // member in the stretch), the single stored index of its one member
    // there, or the number of a chain of the copy's own holding its members
    // there.
    std::vector<int32_t> becomes(size_t(int_count(record(source_table)->chains)), left_out);
    for (size_t k = 0; k < becomes.size(); k++) {
        s = record(source_table);
        uint32_t chain = uint32_t(ints(s->chains)[k]);
        if (!chain) continue;
        const int32_t* m = ints(chain);
        const int32_t n = int_count(chain);
        const int32_t first = int32_t(std::lower_bound(m, m + n, lo) - m);
        const int32_t last = int32_t(std::lower_bound(m, m + n, int32_t(lo + span)) - m);
        if (last - first < 2) {
            if (last - first == 1) becomes[k] = m[first];
            continue;
        }
        uint32_t part = new_int_series(last - first);
        gc::ProtectNode keep(&part);
        std::memcpy(ints(part), ints(chain) + first, size_t(last - first) * 4);
        buf(part)->tail = buf(part)->head + uint32_t(last - first) * 4;
        append_int(record(table)->chains, int32_t(part));
        becomes[k] = -int_count(record(table)->chains);
    }
    // Only the states start filled: a bucket's entry and hash are read
    // where its state says used, and every per-cell entry is written below.
    const uint32_t size = checked_size(double(count) / load_factor);
    uint32_t states = new_states(size);
    gc::ProtectNode keep_states(&states);
    uint32_t buckets = alloc_unfilled(int64_t(size) * 4, 4);
    gc::ProtectNode keep_buckets(&buckets);
    uint32_t hashes = alloc_unfilled(int64_t(size) * 4, 4);
    gc::ProtectNode keep_hashes(&hashes);
    uint32_t per_cell = alloc_unfilled(int64_t(std::max(count, 4)) * 4, 4);
    buf(per_cell)->tail = buf(per_cell)->head + span * 4;
    // From here on nothing allocates. The source's buckets are placed again
    // in their order, so the copy's probes sweep its arrays as the source's
    // are read.
    Record* r = record(table);
    r->states = states;
    r->buckets = buckets;
    r->hashes = hashes;
    r->cell_buckets = per_cell;
    r->keys = key_series;
    r->size = size;
    r->threshold = uint32_t(size * load_factor);
    r->bias = lo;
    s = record(source_table);
    r->stamp = s->stamp;
    r->edits = s->edits;
    int32_t* cb = ints(per_cell);
    const PlacedBuckets placed = place_buckets(
        s, r,
        [&](int32_t v) {
            if (v < 0) return becomes[size_t(-v - 1)];
            return uint32_t(v - lo) < span ? v : left_out;
        },
        [&](int32_t stored, uint32_t bucket) { cb[stored - lo] = int32_t(bucket) + 1; });
    // A cell of the stretch that no bucket names: the source's entries
    // cannot tell, and the caller indexes the copy afresh.
    if (placed.cells != span) return 0;
    r->count = r->occupied = placed.buckets;
    return table;
}

namespace {
bool bias_outgrown(uint32_t table, int32_t n) {
    return int64_t(record(table)->bias) + n + cell_count(record(table)->keys) >= (int64_t(1) << 30);
}

void close_front_one(uint32_t table, int32_t at, int32_t n, bool reset) {
    for (int32_t i = at; i < at + n; i++) unindex(table, i);
    if (reset) {
        // Every entry made bias-free instead, the cells after moving down.
        int32_t length = cell_count(record(table)->keys);
        renumber(table, 0, at, [](int32_t i) { return i; }, 0);
        renumber(table, at + n, length, [n](int32_t i) { return i - n; }, 0);
        record(table)->bias = 0;
        ensure_ints(record(table)->cell_buckets, length, 0xFF);
        int32_t* entries = ints(record(table)->cell_buckets);
        std::memmove(entries + at, entries + at + n, size_t(length - at - n) * 4);
        std::fill(entries + length - n, entries + length, -1);
        return;
    }
    // The cells before keep their indexes, under the bias to come.
    renumber(table, 0, at, [](int32_t i) { return i; }, int64_t(record(table)->bias) + n);
    Record* r = record(table);
    SeriesBuffer* cb = buf(r->cell_buckets);
    int32_t known = int_count(r->cell_buckets);
    int32_t front = std::min(at, known);
    int32_t* entries = ints(r->cell_buckets);
    if (known >= at + n) {
        std::memmove(entries + n, entries, size_t(front) * 4);
        cb->head += uint32_t(n) * 4;
    } else {
        // No cell after the removed ones has an entry yet.
        cb->tail = cb->head + uint32_t(front) * 4;
    }
    r->bias += n;
}
}  // namespace

int32_t close_front(uint32_t table, int32_t at, int32_t n) {
    if (record(table)->kind != kind_hash || n <= 0 || at < 0) return 0;
    uint32_t e = record(table)->exact;
    // Once in a thousand million removals the bias would outgrow the
    // stored indexes: then the cells after move down, as otherwise.
    bool reset = bias_outgrown(table, n) || (e && bias_outgrown(e, n));
    close_front_one(table, at, n, reset);
    if (e) close_front_one(e, at, n, reset);
    return reset ? 1 : 0;
}

bool close_range(uint32_t table, int32_t at, int32_t n, int32_t length) {
    int32_t later = length - at - n;
    if (at < later) return close_front(table, at, n) == 0;
    shift_indexes(table, -n, at + n, later, true);
    return false;
}

}  // namespace vum::hashtable
