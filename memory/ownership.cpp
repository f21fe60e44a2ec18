#include "memory/ownership.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory/cell-access.h"
#include "memory/context.h"
#include "memory/cycle-guard.h"
#include "memory/hash-table.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"

namespace vum::ownership {


namespace {

// A record: the series node and its pair. Node 0 names no series, so it
// marks a free slot; a removed record leaves a tombstone (an id past the
// node table) until the next rebuild, so that probing past it still finds
// what lies behind.
struct Slot {
    uint32_t key;
    uint32_t pair;
};
constexpr uint32_t free_key = 0;
constexpr uint32_t tombstone = 0xFFFFFFFFu;
constexpr uint32_t no_pair = 0xFFFFFFFFu;
constexpr uint32_t first_capacity = 1024;

// An owner and field word as one binding stored them, with the number of
// records naming it. A free pair holds the next free one in `seen`.
struct Pair {
    Record cells;
    uint32_t uses;
    uint32_t seen;  // the marking pass that last marked its cells
};

struct Table {
    Slot* slots = nullptr;
    uint32_t capacity = 0;  // a multiple of group_slots, or 0 before the first record
    uint32_t count = 0;
    uint32_t tombstones = 0;
    uint32_t grow_at = 0;  // count and tombstones reaching it: the next record needs a rebuild
    std::vector<Pair> pairs;
    uint32_t free_pair = no_pair;
    uint32_t last_pair = no_pair;  // a binding owns its whole value through one pair
    uint32_t pass = 1;
};
Table table_;

// Nodes are given out in runs (a list's strings made one after another).
// Sixty-four nodes in a row share one stretch of slots (512 bytes), so that
// owning or letting go of a run reads the table in order; the stretches
// are scattered by a multiplicative hash, so that a long run of nodes does
// not become a long run of occupied slots that a lookup probes through.
// The capacity is a multiple of the stretch, not a power of two: a fresh
// table is zeroed memory that every record's first touch of a page pays
// for, so it is made no larger than the load asks.
constexpr int group_bits = 6;
constexpr uint32_t group_slots = 1u << group_bits;
uint32_t home(uint32_t key, uint32_t capacity) {
    uint64_t h = uint64_t(key >> group_bits) * 0x9E3779B97F4A7C15ull;
    auto group = uint32_t((static_cast<unsigned __int128>(h) * (capacity >> group_bits)) >> 64);
    return group << group_bits | (key & (group_slots - 1));
}

uint32_t next_slot(uint32_t at, uint32_t capacity) { return at + 1 == capacity ? 0 : at + 1; }

bool same_cell(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

void release_table() {
    std::free(table_.slots);
    table_ = Table{};
}

// Rehashes the live records into a table of the given capacity; false,
// with the table as it was, when there is no memory for it.
bool rebuild(uint32_t capacity) {
    auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!slots) return false;
    for (uint32_t i = 0; i < table_.capacity; i++) {
        Slot s = table_.slots[i];
        if (s.key == free_key || s.key == tombstone) continue;
        uint32_t at = home(s.key, capacity);
        while (slots[at].key != free_key) at = next_slot(at, capacity);
        slots[at] = s;
    }
    std::free(table_.slots);
    table_.slots = slots;
    table_.capacity = capacity;
    table_.tombstones = 0;
    table_.grow_at = uint32_t(uint64_t(capacity) * 3 / 4);
    return true;
}

// Stretches enough for the records at a load of `load_num / load_den`.
uint64_t capacity_for(uint64_t records, uint64_t load_num, uint64_t load_den) {
    uint64_t slots = std::max<uint64_t>(records * load_den / load_num, first_capacity);
    return (slots + group_slots - 1) & ~uint64_t(group_slots - 1);
}

// Room for `more` new records at a load of at most three quarters. Room
// asked for many at once is made at a load of two thirds; a table growing
// a record at a time doubles, so that its rebuilds stay rare.
void reserve(uint32_t more) {
    uint64_t needed = uint64_t(table_.count) + table_.tombstones + more;
    if (table_.capacity && needed <= table_.grow_at) return;
    uint64_t live = uint64_t(table_.count) + more;
    uint64_t capacity = capacity_for(live, 2, 3);
    if (more == 1 && live * 2 > table_.capacity) capacity = std::max(capacity, capacity_for(table_.capacity * 2, 1, 1));
    if (capacity > (uint64_t(1) << 31) || !rebuild(uint32_t(capacity))) errors::raise(err::internal::no_memory);
}

// The slot holding key, or null.
Slot* find_slot(uint32_t key) {
    if (!table_.count || !key || key == tombstone) return nullptr;
    for (uint32_t at = home(key, table_.capacity);; at = next_slot(at, table_.capacity)) {
        Slot* s = table_.slots + at;
        if (s->key == key) return s;
        if (s->key == free_key) return nullptr;
    }
}

// Only the last pair made is looked at for sharing: one binding makes one
// pair for each field word it meets, and a pair lives only as long as its
// records, so pairs never outnumber records.
uint32_t pair_for(const Cell* owner, const Cell* word) {
    auto matches = [&](uint32_t i) {
        const Pair& p = table_.pairs[i];
        return p.uses && same_cell(p.cells.owner, *owner) && same_cell(p.cells.word, *word);
    };
    if (table_.last_pair != no_pair && matches(table_.last_pair)) return table_.last_pair;
    uint32_t i;
    if (table_.free_pair != no_pair) {
        i = table_.free_pair;
        table_.free_pair = table_.pairs[i].seen;
    } else {
        i = uint32_t(table_.pairs.size());
        table_.pairs.push_back({});
    }
    table_.pairs[i] = Pair{{*owner, *word}, 0, 0};
    table_.last_pair = i;
    return i;
}

void release_pair(uint32_t i) {
    Pair& p = table_.pairs[i];
    if (--p.uses) return;
    p.cells = {};
    p.seen = table_.free_pair;
    table_.free_pair = i;
    if (table_.last_pair == i) table_.last_pair = no_pair;
}

// One owner and word being bound, and their pair once the first record
// needs it. Each put adds a use before it lets another go, so the pair
// cannot be freed while the binding lasts.
struct Binding {
    const Cell* owner;
    const Cell* word;
    uint32_t pair = no_pair;
};

// put's rarer case, from the slot at which probing met a tombstone or the
// node itself: the node's record, if there is one further on, takes the
// pair; otherwise the first tombstone met becomes its record.
void put_over(uint32_t node, uint32_t pair, uint32_t at) {
    Slot* grave = nullptr;
    for (;; at = next_slot(at, table_.capacity)) {
        Slot* s = table_.slots + at;
        if (s->key == node) {
            table_.pairs[pair].uses++;
            release_pair(s->pair);
            s->pair = pair;
            return;
        }
        if (s->key == tombstone && !grave) grave = s;
        if (s->key == free_key) {
            table_.pairs[pair].uses++;
            *grave = {node, pair};
            table_.tombstones--;
            table_.count++;
            return;
        }
    }
}

// Records node as owned through the binding's pair; a record already there
// takes the new pair. Inline: owning a list's items is a put an item.
[[gnu::always_inline]] inline void put(uint32_t node, Binding& binding) {
    if (table_.count + table_.tombstones >= table_.grow_at) reserve(1);
    if (binding.pair == no_pair) binding.pair = pair_for(binding.owner, binding.word);
    uint32_t pair = binding.pair;
    for (uint32_t at = home(node, table_.capacity);; at = next_slot(at, table_.capacity)) {
        Slot* s = table_.slots + at;
        if (s->key == free_key) {
            table_.pairs[pair].uses++;
            *s = {node, pair};
            table_.count++;
            return;
        }
        if (s->key == node || s->key == tombstone) return put_over(node, pair, at);
    }
}

void remove_slot(Slot* s) {
    release_pair(s->pair);
    s->key = tombstone;
    table_.count--;
    table_.tombstones++;
}

// Series kinds that are owned without descent.
bool is_flat_series(uint8_t t) {
    switch (t) {
        case type_string: case type_file: case type_url: case type_tag: case type_email: case type_ref:
        case type_binary: case type_vector: case type_image: case type_bitset:
            return true;
        default:
            return false;
    }
}

// A node that names a buffer now: not 0, not past the node table, not free.
bool live_node(uint32_t node) {
    if (!memory::node_in_table(node)) return false;
    SeriesBuffer* b = nodes::buffer(node);
    return b && !(reinterpret_cast<uintptr_t>(b) & 1);
}

bool marked(uint32_t node) { return (nodes::buffer(node)->flags & series_flags::mark) != 0; }

// Whether gc::mark_cells on this cell would mark a node not yet marked.
// Only objects and words are ever stored as owner and field word.
bool reaches_unmarked(const Cell* c) {
    uint8_t t = cell::type(c);
    if (t == type_object)
        return (live_node(c->w1) && !marked(c->w1)) || (c->w3 && live_node(c->w3) && !marked(c->w3));
    if (is_bindable_word_type(t)) return c->w1 && live_node(c->w1) && !marked(c->w1);
    return false;
}

bool owned_mark(const Cell* value) {
    if (cell::type(value) == type_image) return (value->header & cell::flag_owner) != 0;
    return (nodes::buffer(value->w2)->flags & series_flags::owned) != 0;
}

void set_owned_mark(Cell* value) {
    if (cell::type(value) == type_image)
        value->header |= cell::flag_owner;
    else
        nodes::buffer(value->w2)->flags |= series_flags::owned;
}

void clear_owned_mark(Cell* value) {
    if (cell::type(value) == type_image)
        value->header &= ~uint32_t(cell::flag_owner);
    else if (!(nodes::buffer(value->w2)->flags & series_flags::hash_key))  // a hash! still hears of its edits
        nodes::buffer(value->w2)->flags &= ~series_flags::owned;
}

// Marking may set an image cell's owner flag: a write, so through the barrier.
Cell* cell_at(uint32_t node, uint32_t index) { return series::cells_mut(node) + index; }

uint32_t cell_count(uint32_t node) { return nodes::buffer(node)->count(); }

// A context whose fields are ordinary series cells (not on the value stack).
uint32_t values_of(uint32_t ctx) {
    if (!live_node(ctx)) return 0;
    const Cell* cc = context::context_cell(ctx);
    if (cell::type(cc) != type_context || (cc->header & cell::flag_stack_context)) return 0;
    return live_node(cc->w2) ? cc->w2 : 0;
}

void bind_value(Cell* value, Binding& binding);

// Each field is owned through its own word.
void bind_object(uint32_t ctx, const Cell* owner) {
    uint32_t values = values_of(ctx);
    if (!values || (context::context_cell(ctx)->header & cell::flag_owner) || cycles::find(values)) return;
    gc::ProtectNode keep(&ctx);
    cycles::Visit visit(values);
    for (int32_t i = 0; i < context::word_count(ctx) && uint32_t(i) < cell_count(values); i++) {
        const Cell* field = cell_at(values, uint32_t(i));
        if (cell::type(field) == type_object && field->w1 == owner->w1) continue;
        gc::Local field_word(*context::word_at(ctx, i));
        Binding binding{owner, &field_word};
        bind_value(cell_at(values, uint32_t(i)), binding);
    }
}

// A block's items, most of them (a list's strings) flat series whose mark
// is on their buffer: those are recorded here, the rest go through
// bind_value. Nothing that binding does moves or resizes a series, so the
// block's cells are read in place.
void bind_items(uint32_t node, uint32_t head, Binding& binding) {
    const Cell* cells = series::cells_head(node);
    for (uint32_t i = head, n = cell_count(node); i < n; i++) {
        const Cell* c = cells + i;
        uint8_t t = cell::type(c);
        if (t == type_image || !is_flat_series(t)) {
            if (t == type_object || t == type_image || is_any_block_type(t)) bind_value(cell_at(node, i), binding);
            continue;
        }
        uint32_t item = cell::series_node(c);
        if (!live_node(item)) continue;
        SeriesBuffer* b = nodes::buffer(item);
        if (b->flags & series_flags::owned) continue;
        b->flags |= series_flags::owned;
        put(item, binding);
    }
}

// Nothing here allocates in the collected heap: value, even when it lies in
// a series, stays where it is.
void bind_value(Cell* value, Binding& binding) {
    uint8_t t = cell::type(value);
    if (t == type_object) {
        bind_object(value->w1, binding.owner);
        return;
    }
    if (!is_any_block_type(t) && !is_flat_series(t)) return;
    uint32_t node = cell::series_node(value);
    if (!live_node(node)) return;
    // A hash!'s text key carries the bit without a record (its edits must
    // be reported): it is owned afresh all the same.
    bool fresh = !owned_mark(value) || ((nodes::buffer(node)->flags & series_flags::hash_key) && !find_slot(node));
    if (fresh) {
        set_owned_mark(value);
        put(node, binding);
    }
    if (!is_any_block_type(t) || cycles::find(node)) return;
    uint32_t head = uint32_t(cell::series_index(value));
    cycles::Visit visit(node);
    // A block owned for the first time most likely holds series owned for
    // the first time (a list's new strings): room for all of them is made
    // at once rather than through every doubling. Counting them first
    // would cost as much as the doublings.
    uint32_t n = cell_count(node);
    if (fresh && n > head + 1) reserve(n - head);
    bind_items(node, head, binding);
}

void forget(uint32_t node) {
    if (Slot* s = find_slot(node)) remove_slot(s);
}

void unbind_value(Cell* value);

// Items from..end of a block (clipped to its length): a flat series other
// than an image is let go here, the rest through unbind_value. Letting go
// moves and resizes nothing, so the block's cells are read in place.
void unbind_items(uint32_t node, uint32_t from, uint32_t end) {
    const Cell* cells = series::cells_head(node);
    for (uint32_t i = from, n = std::min(end, cell_count(node)); i < n; i++) {
        const Cell* c = cells + i;
        uint8_t t = cell::type(c);
        if (t == type_image || !is_flat_series(t)) {
            if (t == type_object || t == type_image || is_any_block_type(t)) unbind_value(cell_at(node, i));
            continue;
        }
        uint32_t item = cell::series_node(c);
        if (!live_node(item)) continue;
        SeriesBuffer* b = nodes::buffer(item);
        if (!(b->flags & series_flags::owned)) continue;
        b->flags &= ~series_flags::owned;
        forget(item);
    }
}

void unbind_object(uint32_t ctx) {
    uint32_t values = values_of(ctx);
    if (!values || (context::context_cell(ctx)->header & cell::flag_owner) || cycles::find(ctx)) return;
    cycles::Visit visit(ctx);
    for (uint32_t i = 0; i < cell_count(values); i++) unbind_value(cell_at(values, i));
}

// Nothing here allocates.
void unbind_value(Cell* value) {
    uint8_t t = cell::type(value);
    if (t == type_object) {
        unbind_object(value->w1);
        return;
    }
    if (!is_any_block_type(t) && !is_flat_series(t)) return;
    uint32_t node = cell::series_node(value);
    if (!live_node(node)) return;
    // The bit is on the buffer, so a series without it has no record: most
    // of what is let go (a fresh list's items) was never owned. An image's
    // mark is on its cell, and a copy of the cell may lack it.
    if (t == type_image || owned_mark(value)) {
        clear_owned_mark(value);
        forget(node);
    }
    // A block may hold itself: the guard stops the descent as for binding.
    if (!is_any_block_type(t) || cycles::find(node)) return;
    uint32_t head = uint32_t(cell::series_index(value));
    cycles::Visit visit(node);
    unbind_items(node, head, cell_count(node));
}

void check_owner_and_word(const Cell* owner, const Cell* word) {
    if (cell::type(owner) != type_object || !values_of(owner->w1)) errors::raise_invalid_arg();
    uint8_t t = cell::type(word);
    if (!is_bindable_word_type(t) && t != type_none) errors::raise_invalid_arg();
}

using runtime_symbols::global_words;
using runtime_symbols::words;
namespace rs = runtime_symbols;

struct Reports {
    const Cell* before;
    const Cell* after;
};

Reports reports_of(Action action) {
    switch (action) {
        case action_append: return {&words[rs::word_append], &words[rs::word_appended]};
        case action_insert: return {&global_words[rs::global_insert], &words[rs::word_inserted]};
        case action_change: return {&words[rs::word_change], &words[rs::word_changed]};
        case action_clear: return {&words[rs::word_clear], &words[rs::word_cleared]};
        case action_move: return {&words[rs::word_move], &words[rs::word_moved]};
        case action_poke: return {&words[rs::word_poke], &words[rs::word_poked]};
        case action_put: return {&words[rs::word_put], &words[rs::word_put_ed]};
        case action_random: return {&words[rs::word_random], &words[rs::word_randomized]};
        case action_remove: return {&global_words[rs::global_remove], &words[rs::word_removed]};
        case action_reverse: return {&words[rs::word_reverse], &words[rs::word_reversed]};
        case action_sort: return {&words[rs::word_sort], &words[rs::word_sorted]};
        case action_swap: return {&words[rs::word_swap], &words[rs::word_swaped]};
        case action_take: return {&words[rs::word_take], &words[rs::word_taken]};
        case action_trim: return {&words[rs::word_trim], &words[rs::word_trimmed]};
        case action_uppercase: return {&words[rs::word_uppercase], &words[rs::word_uppercase]};
        case action_lowercase: return {&words[rs::word_lowercase], &words[rs::word_lowercase]};
        case action_set_path: return {&words[rs::word_set_path], &words[rs::word_set_path]};
        default: errors::raise_invalid_arg();
    }
}

}  // namespace

void init_table() { release_table(); }

const Record* record_of(uint32_t node) {
    const Slot* s = find_slot(node);
    return s ? &table_.pairs[s->pair].cells : nullptr;
}

uint32_t record_count() { return table_.count; }

uint32_t slot_count() { return table_.capacity; }

void bind(Cell* value, const Cell* owner, const Cell* word) {
    check_owner_and_word(owner, word);
    // The owner and word may lie in a series that bind_value changes.
    gc::Local o(*owner);
    gc::Local w(*word);
    Binding binding{&o, &w};
    bind_value(value, binding);
}

void set_owner(Cell* value, const Cell* owner, const Cell* word) {
    check_owner_and_word(owner, word);
    uint32_t ctx = owner->w1;
    gc::ProtectNode keep(&ctx);
    bind(value, owner, word);
    context::context_cell(ctx)->header |= cell::flag_owner;
}

void unbind(Cell* value) { unbind_value(value); }

void unbind_range(const Cell* block, int32_t index, int32_t count) {
    if (!is_any_block_type(cell::type(block)) || !live_node(block->w2) || count <= 0) return;
    uint32_t node = block->w2;
    int64_t from = std::max<int64_t>(index, 0);
    int64_t end = std::min<int64_t>(int64_t(index) + count, cell_count(node));
    if (from < end) unbind_items(node, uint32_t(from), uint32_t(end));
}

Cell owner_of(uint32_t node) {
    Cell none{type_none, 0, 0, 0};
    const Record* r = record_of(node);
    return r ? r->owner : none;
}

bool is_owned(const Cell* value) {
    uint8_t t = cell::type(value);
    if ((!is_any_block_type(t) && !is_flat_series(t)) || !live_node(value->w2)) return false;
    return owned_mark(value);
}

bool may_have_owner(const Cell* target) {
    uint8_t t = cell::type(target);
    if (t == type_object || t == type_image) return true;
    if (!is_any_block_type(t) && !is_flat_series(t)) return false;  // word 2 of other values is no node
    return !live_node(target->w2) || owned_mark(target);
}

bool check(const Cell* target, const Cell* action, const Cell* new_value, int32_t index, int32_t part) {
    // Most series are owned by nobody: their bit spares the lookup.
    if (!may_have_owner(target)) return false;
    if (is_flat_series(cell::type(target)) && live_node(target->w2))
        hashtable::note_key_edit(nodes::buffer(target->w2)->flags);
    uint32_t key = cell::type(target) == type_object ? target->w1 : target->w2;
    const Record* r = record_of(key);
    if (!r || cell::type(&r->owner) != type_object || cell::change_record(&r->owner) == 0) return false;
    gc::Local owner(r->owner);
    gc::Local word(r->word);
    gc::Local changed(*target);
    gc::Local act(*action);
    gc::Local value(Cell{});
    if (new_value)
        value = *new_value;
    else
        cell::make_none(&value);
    services::current.deep_change_handler(&owner, &word, &changed, &act, &value, index, part);
    return true;
}

const Cell* action_word(Action action) { return reports_of(action).before; }
const Cell* past_word(Action action) { return reports_of(action).after; }

bool mark_reachable_entries() {
    // Marking only pushes onto the collector's stack: nothing moves, and the
    // table does not change.
    bool more = false;
    for (uint32_t i = 0; i < table_.capacity; i++) {
        const Slot& s = table_.slots[i];
        if (s.key == free_key || s.key == tombstone) continue;
        Pair& p = table_.pairs[s.pair];
        if (p.seen == table_.pass || !live_node(s.key) || !marked(s.key)) continue;
        p.seen = table_.pass;
        for (const Cell* c : {&p.cells.owner, &p.cells.word}) {
            if (!reaches_unmarked(c)) continue;
            gc::mark_cells(c, c + 1);
            more = true;
        }
    }
    return more;
}

void sweep() {
    for (uint32_t i = 0; i < table_.capacity; i++) {
        Slot& s = table_.slots[i];
        if (s.key == free_key || s.key == tombstone) continue;
        if (!live_node(s.key) || !marked(s.key)) remove_slot(&s);
    }
    // The next marking starts with no pair seen.
    if (++table_.pass == 0) {
        for (Pair& p : table_.pairs)
            if (p.uses) p.seen = 0;
        table_.pass = 1;
    }
    // A table emptied by the sweep gives its room back.
    if (table_.capacity > first_capacity && uint64_t(table_.count) * 8 < table_.capacity) {
        rebuild(uint32_t(capacity_for(table_.count, 1, 2)));
    } else if (table_.tombstones > table_.capacity / 4) {
        rebuild(table_.capacity);
    }
}

}  // namespace vum::ownership
