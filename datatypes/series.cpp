/*
 * Implements the series! actions shared by every series kind, over raw buffers whose elements are
 * cells, vector numbers, bytes or text code units. An action that changes a series reports the
 * change to the series' owner, clips its range again because the owner's handler may have changed
 * the series, edits through an EditView (which marks the change), keeps a hash!'s key index in
 * step, then sends the after-report. init puts these handlers in the series! row. sort_plan works
 * out a sort's range and options, and sort_by_function runs a sort by a user function.
 */
#include "datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block-search.h"
#include "datatypes/logic.h"
#include "datatypes/random.h"
#include "datatypes/registry.h"
#include "datatypes/series-ranges.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/hash-table.h"
#include "memory/memory-manager.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/refinement-args.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/sort.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::series_actions {

namespace {

using namespace actions;
using ownership::Action;
using refinement_args::bad_refinement;
using refinement_args::part_of;

// How an element of each kind is read and written.
enum class Kind { cells, vector, binary, text, other };

// Any type not listed answers other: check_storable rejects every value for it and read_element
// reads a raw unit of at most 4 bytes.
Kind kind_of(uint8_t t) {
    switch (t) {
        case type_block: case type_paren: case type_path: case type_lit_path: case type_set_path:
        case type_get_path: case type_hash: case type_map:
            return Kind::cells;
        case type_vector: return Kind::vector;
        case type_binary: return Kind::binary;
        case type_string: case type_file: case type_url: case type_tag: case type_email: case type_ref:
            return Kind::text;
        default:
            return Kind::other;
    }
}

// The buffer as it stands now, to read: valid until the next allocation.
struct View {
    SeriesBuffer* buffer;
    // The size of one element in bytes: 16 bytes moved whole for cell kinds, 1, 2 or 4 for text.
    uint32_t unit;
    int32_t length;
    // No bounds check: callers keep i within [0, length) or at the tail.
    const uint8_t* at(int64_t i) const { return buffer->head_ptr() + i * unit; }
};
// The same to write. Making one is the write barrier (memory/series.h): a
// block that a compiled form runs bumps the code epoch.
struct EditView : View {
    uint8_t* at(int64_t i) const { return buffer->head_ptr() + i * unit; }
    // Only the tail moves: the bytes past it are neither cleared nor freed.
    void set_length(int64_t n) const { buffer->tail = buffer->head + uint32_t(n) * unit; }
};

View view(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    // A unit of 0 is taken as 1, so the length below never divides by zero.
    uint32_t unit = b->unit() ? b->unit() : 1;
    return {b, unit, int32_t((b->tail - b->head) / unit)};
}
EditView edit(uint32_t node) {
    // Marks the change before the view is taken, so every edit goes through the barrier.
    series::note_change(nodes::buffer(node));
    return {view(node)};
}

// The head is a 0-based element index kept in w1; it may lie past the tail, which callers clip.
int32_t head_of(const Cell* s) { return int32_t(s->w1); }

Cell integer(int64_t n) {
    Cell c{};
    // Truncates to 32 bits.
    cell::make_integer(&c, int32_t(n));
    return c;
}

[[noreturn]] void out_of_range(int64_t n) {
    Cell c = integer(n);
    errors::raise(err::script::out_of_range, &c);
}

// Two cells share a buffer when their type and node (w2) are the same, whatever their heads.
bool same_buffer(const Cell* a, const Cell* b) { return cell::type(a) == cell::type(b) && a->w2 == b->w2; }

// The change reports: the second only when the first found an owner.
bool report(const Cell* series, Action action, const Cell* value, int64_t index, int64_t count) {
    // True only when an owner answered; pass it to reported so the after-report goes to the same
    // owner.
    return ownership::check(series, ownership::action_word(action), value, int32_t(index), int32_t(count));
}
void reported(const Cell* series, Action action, bool owned, int64_t index, int64_t count) {
    if (owned) ownership::check(series, ownership::past_word(action), nullptr, int32_t(index), int32_t(count));
}

// Only a hash! keeps an index, in w3; 0 means no index to keep in step.
uint32_t hash_table_of(const Cell* s) { return cell::type(s) == type_hash ? s->w3 : 0; }

// After count cells were taken out at `from`: the later keys move down.
void hash_removed(const Cell* s, int64_t from, int64_t count, int64_t old_length) {
    uint32_t table = hash_table_of(s);
    if (!table || count <= 0) return;
    int64_t rest = old_length - from - count;
    // Entries at from + count onwards move down by count: old_length 10, from 2, count 3 shifts
    // the five entries of 5 to 9 to 2 to 6. A result of 1 asks for the whole index to be rebuilt
    // instead.
    if (hashtable::shift_indexes(table, -int32_t(count), int32_t(from + count), int32_t(std::max<int64_t>(rest, 0)), true) == 1)
        hashtable::rebuild(table, view(s->w2).length);
}

// Every cell of [from, from + count) indexed afresh.
void hash_reenter(const Cell* s, int64_t from, int64_t count) {
    uint32_t table = hash_table_of(s);
    if (!table) return;
    // Keeps the table alive while keys are put.
    hashtable::ProtectTable keep(table);
    // All old entries go first: a chain must never be joined through a cell
    // whose entry still stands for the value it held before.
    hashtable::remove_key_range(table, int32_t(from), int32_t(count));
    // The bound and each cell are read through a fresh view at every step, so the loop follows a
    // buffer moved or shortened while keys are put.
    for (int64_t j = from; j < from + count && j < view(s->w2).length; j++)
        hashtable::put_key(table, reinterpret_cast<const Cell*>(view(s->w2).at(j)));
}

// Takes [start, start + count) out of a series of `length` elements, a
// hash!'s index with them. The shorter side moves: when fewer elements stand
// before the range than after it, they move up and the buffer's head
// follows them, so a series taken from its head (a queue) costs nothing per
// element; a hash!'s index then leaves the later cells' entries as they are.
void close_range(const Cell* s, int64_t start, int64_t count, int64_t length) {
    uint32_t table = hash_table_of(s);
    // Without an index the front side moves when fewer elements lie before the range: length 10,
    // start 2, count 3 gives 2 < 5, so the two front elements move up. With an index, the table
    // decides and adjusts itself.
    bool front = table ? hashtable::close_range(table, int32_t(start), int32_t(count), int32_t(length))
                       : start < length - start - count;
    series::close_gap(nodes::buffer(s->w2), start, start + count, front);
}

// An element of a non-cell kind, as a value.
Cell read_element(const Cell* s, const View& v, int64_t p) {
    const uint8_t* at = v.at(p);
    switch (kind_of(cell::type(s))) {
        // A byte reads as an integer from 0 to 255.
        case Kind::binary: return integer(*at);
        case Kind::text: {
            // A text element is one code unit at the buffer's width, answered as a char!.
            Cell c = integer(unicode::get_unit(at, v.unit, 0));
            c.header = type_char;
            return c;
        }
        case Kind::vector: {
            uint8_t element = uint8_t(s->w3);
            Cell c{};
            if (element == type_float || element == type_percent) {
                double d;
                // A 4-byte float element is widened to double; the cell keeps the vector's element
                // type, float or percent.
                if (v.unit == 4) {
                    float f;
                    std::memcpy(&f, at, 4);
                    d = f;
                } else {
                    std::memcpy(&d, at, 8);
                }
                cell::make_float(&c, d);
                c.header = element;
                return c;
            }
            // Integer elements are signed at their width: a 1-byte 0xFF reads as -1.
            int32_t n = v.unit == 1 ? int32_t(int8_t(*at)) : v.unit == 2 ? int32_t(*reinterpret_cast<const int16_t*>(at))
                                                                  : *reinterpret_cast<const int32_t*>(at);
            c = integer(n);
            if (element == type_char) c.header = type_char;
            return c;
        }
        default:
            return integer(unicode::get_unit(at, std::min<uint32_t>(v.unit, 4), 0));
    }
}

// The value a non-cell kind stores, checked before anything changes.
void check_storable(const Cell* s, const Cell* value) {
    // Every check runs before the series is touched, so a failing value leaves it as it was.
    uint8_t t = cell::type(value);
    switch (kind_of(cell::type(s))) {
        case Kind::vector:
            // A vector takes only values of exactly its element type, kept in w3.
            if (t != uint8_t(s->w3)) errors::raise_invalid_arg(value);
            return;
        case Kind::binary:
            if (t != type_integer && t != type_char) errors::raise_invalid_arg(value);
            // A byte holds 0 to 255: anything else would be cut silently.
            if (cell::get_integer(value) < 0 || cell::get_integer(value) > 255) out_of_range(cell::get_integer(value));
            return;
        case Kind::text:
            if (t != type_char) errors::raise_invalid_arg(value);
            // A code point above 0x10FFFF is out of range.
            if (value->w2 > 0x10FFFF) out_of_range(cell::get_integer(value));
            return;
        // A cell series takes any value.
        case Kind::cells: return;
        default: errors::raise_invalid_arg(value);
    }
}

// Expects a value already passed by check_storable and p within the series.
void store_element(const Cell* s, int64_t p, const Cell* value) {
    uint32_t node = s->w2;
    switch (kind_of(cell::type(s))) {
        case Kind::cells: {
            uint32_t table = hash_table_of(s);
            // The old key goes while the cell still holds the old value; hash_reenter then indexes
            // the new one.
            if (table) hashtable::remove_key(table, reinterpret_cast<const Cell*>(view(node).at(p)));
            std::memcpy(edit(node).at(p), value, sizeof(Cell));
            hash_reenter(s, p, 1);
            return;
        }
        // Only the low byte of w2 is kept; check_storable limits it to 0 to 255.
        case Kind::binary: *edit(node).at(p) = uint8_t(value->w2); return;
        case Kind::text: {
            uint32_t cp = value->w2;
            // The width the code point needs: 0x20AC needs 2, so a 1-byte string is widened
            // throughout before it is written.
            uint32_t need = cp < 0x100 ? 1 : cp < 0x10000 ? 2 : 4;
            if (need > view(node).unit) unicode::widen_to(node, need);
            // Taken after widening, which may give the node a new buffer and unit.
            EditView v = edit(node);
            unicode::put_unit(v.buffer->head_ptr(), v.unit, uint32_t(p), cp);
            return;
        }
        case Kind::vector: {
            EditView v = edit(node);
            uint8_t* at = v.at(p);
            // A float goes only into a float or percent vector; at a unit of 4 it is narrowed to
            // float.
            if (cell::type(value) == type_float || cell::type(value) == type_percent) {
                double d = cell::get_double(value);
                if (v.unit == 4) {
                    float f = float(d);
                    std::memcpy(at, &f, 4);
                } else {
                    std::memcpy(at, &d, 8);
                }
                return;
            }
            int32_t n = cell::get_integer(value);
            // Integers are truncated to the element width.
            if (v.unit == 1) *at = uint8_t(n);
            else if (v.unit == 2) { int16_t h = int16_t(n); std::memcpy(at, &h, 2); }
            else std::memcpy(at, &n, 4);
            return;
        }
        default: return;
    }
}

// The element position that pick and poke address: -1 for none.
int64_t pick_position(const Cell* s, int32_t n) {
    // n counts 1-based from the head forward and -1 is the element just before it: at head 3, n 2
    // gives position 4 and n -1 gives position 2. n 0 and positions outside the buffer give -1.
    int64_t i = head_of(s);
    if (n == 0) return -1;
    int64_t p = n > 0 ? i + n - 1 : i + n;
    if (p < 0 || p >= buffer_length(s)) return -1;
    return p;
}

// Frame actions: the series in arg(0), the result left there.
void at_action() { stack::arg(0)->w1 = uint32_t(offset_index(stack::arg(0), stack::arg(1), true)); }
void skip_action() { stack::arg(0)->w1 = uint32_t(offset_index(stack::arg(0), stack::arg(1), false)); }
void back_action() {
    Cell* s = stack::arg(0);
    // back at the head stays there.
    if (head_of(s) > 0) s->w1--;
}
// Past the tail the head does not move.
void next_action() { advance_head(stack::arg(0), 1); }
void head_action() { stack::arg(0)->w1 = 0; }
void tail_action() { stack::arg(0)->w1 = uint32_t(buffer_length(stack::arg(0))); }
void head_q_action() {
    bool at_head = head_of(stack::arg(0)) == 0;
    *stack::arg(0) = at_head ? core_types::true_cell : core_types::false_cell;
}
void tail_q_action() {
    bool end = at_tail(stack::arg(0));
    *stack::arg(0) = end ? core_types::true_cell : core_types::false_cell;
}
void index_q_action() {
    int64_t i = head_of(stack::arg(0));
    *stack::arg(0) = integer(i + 1);
}

int32_t length_action(Cell* series) { return length_or_zero(series, false); }

void random_action(Cell* series, bool seed, bool secure, bool only, Cell* result) {
    gc::Local s(*series);
    if (seed) {
        // The contents from the head choose the seed. The hash seed is fixed
        // rather than the process's own, so one text seeds the same sequence
        // on every run.
        View v = view(s.w2);
        // A head past the tail is clipped, which hashes zero bytes from the tail.
        int64_t from = std::min<int64_t>(head_of(&s), v.length);
        int64_t bytes = (v.length - from) * v.unit;
        // Only the elements from the head to the tail are hashed.
        random::mt_seed(hashtable::murmur3_with_seed(v.at(from), int32_t(bytes), random::start_seed));
        *result = core_types::unset_cell;
        return;
    }
    int64_t i = head_of(&s);
    int64_t c = buffer_length(&s) - i;
    if (only) {
        if (c < 1) {
            *result = core_types::none_cell;
            return;
        }
        // Picked 1-based from the head, as pick counts.
        int64_t k = random_in_range(uint32_t(c), secure);
        pick(&s, nullptr, int32_t(k), result);
        return;
    }
    if (c >= 1) {
        bool owned = report(&s, ownership::action_random, nullptr, i, c);
        // The owner's handler may have changed the series.
        for (int64_t p = i; p < buffer_length(&s); p++) {
            int64_t left = buffer_length(&s) - p;
            int64_t q = p + random_in_range(uint32_t(left), secure) - 1;
            if (q == p) continue;
            EditView v = edit(s.w2);
            // Swaps the unit bytes of the two elements.
            std::swap_ranges(v.at(p), v.at(p) + v.unit, v.at(q));
        }
        reported(&s, ownership::action_random, owned, i, c);
    }
    *result = s;
}

void reflect_action(const Cell* value, int32_t field, Cell* result) {
    namespace rs = runtime_symbols;
    // owned is the only field that can be read; any other raises not_done.
    if (symbols::resolve(field) != symbols::resolve(rs::id(rs::sym_owned)))
        errors::raise(err::internal::not_done);
    *result = ownership::owner_of(value->w2);
}

void modify_action(Cell* target, const Cell* field, const Cell* value, bool, Cell* result) {
    namespace rs = runtime_symbols;
    gc::Local v(*value);
    gc::Local s(*target);
    uint8_t ft = cell::type(field);
    // The field must be a word type from type_word to type_get_word whose symbol resolves to
    // owned.
    if (ft < type_word || ft > type_get_word || symbols::resolve(int32_t(field->w2)) != symbols::resolve(rs::id(rs::sym_owned)))
        errors::raise_invalid_arg(field);
    // none drops the owner; a block with at least two values from its head binds the first as
    // owner and the second as its word; any other value is an invalid argument.
    if (cell::type(&v) == type_none) {
        ownership::unbind(&s);
    } else if (cell::type(&v) == type_block && view(v.w2).length - head_of(&v) >= 2) {
        gc::Local owner(*reinterpret_cast<const Cell*>(view(v.w2).at(head_of(&v))));
        gc::Local word(*reinterpret_cast<const Cell*>(view(v.w2).at(head_of(&v) + 1)));
        ownership::bind(&s, &owner, &word);
    } else {
        errors::raise_invalid_arg(&v);
    }
    *result = v;
}

void clear_action(Cell* series, Cell* result) {
    // Everything from the head to the tail is removed; the elements before the head stay.
    gc::Local s(*series);
    int64_t i = head_of(&s);
    int64_t c = buffer_length(&s) - i;
    if (c >= 1) {
        bool owned = report(&s, ownership::action_clear, nullptr, i, c);
        int64_t length = buffer_length(&s);
        // The length is read again after the owner's handler, and the index entries go before the
        // cells do.
        if (i < length) {
            if (uint32_t table = hash_table_of(&s)) hashtable::remove_key_range(table, int32_t(i), int32_t(length - i));
            edit(s.w2).set_length(i);
        }
        reported(&s, ownership::action_clear, owned, i, 0);
    }
    *result = s;
}

namespace {
// n units reversed in place, each moved whole rather than byte by byte.
void reverse_units(uint8_t* at, int64_t n, uint32_t unit) {
    // A 16-byte unit is moved as two 64-bit words.
    struct Unit16 {
        uint64_t a, b;
    };
    switch (unit) {
        case 1: std::reverse(at, at + n); break;
        case 2: std::reverse(reinterpret_cast<uint16_t*>(at), reinterpret_cast<uint16_t*>(at) + n); break;
        case 4: std::reverse(reinterpret_cast<uint32_t*>(at), reinterpret_cast<uint32_t*>(at) + n); break;
        case 16: std::reverse(reinterpret_cast<Unit16*>(at), reinterpret_cast<Unit16*>(at) + n); break;
        default:
            // Other widths swap unit-sized byte runs from both ends inward.
            for (int64_t a = 0, b = n - 1; a < b; a++, b--) std::swap_ranges(at + a * unit, at + (a + 1) * unit, at + b * unit);
    }
}
}  // namespace

void reverse_action(Cell* series, const Cell* part, const Cell* skip, Cell* result) {
    gc::Local s(*series);
    *result = s;
    int64_t i = head_of(&s);
    int64_t rest = buffer_length(&s) - i;
    if (rest < 1) return;
    // part is clipped to the elements from the head to the tail.
    int64_t e = part ? std::min(part_of(&s, part), rest) : rest;
    if (e < 1) return;
    int64_t r = 1;
    if (skip) {
        if (cell::type(skip) != type_integer) bad_refinement("skip", skip);
        r = cell::get_integer(skip);
        // With /skip the range is records of r elements, reversed as wholes: e 6 and r 2 swap
        // records 0 and 2. One record only, r equal to e, leaves the series as it is.
        if (r == e) return;
        if (r < 1) out_of_range(r);
        // The part must be a whole number of records, no fewer than one.
        if (e < r || e % r) bad_refinement("skip", skip);
    }
    bool owned = report(&s, ownership::action_reverse, nullptr, i, e);
    // Clipped again: the owner's handler may have shortened the series.
    e = std::min(e, int64_t(buffer_length(&s)) - i);
    // The clipped count drops to whole records: 5 with r 2 gives 4; a count of 0 or less becomes
    // 0.
    e -= e > 0 ? e % r : e;
    EditView v = edit(s.w2);
    if (r == 1) {
        reverse_units(v.at(i), e, v.unit);
    } else {
        for (int64_t a = 0, b = e / r - 1; a < b; a++, b--)
            std::swap_ranges(v.at(i + a * r), v.at(i + (a + 1) * r), v.at(i + b * r));
    }
    // The index follows the reversed records.
    if (uint32_t table = hash_table_of(&s)) hashtable::reverse_indexes(table, int32_t(i), int32_t(e), int32_t(r));
    reported(&s, ownership::action_reverse, owned, i, e);
}

void move_action(Cell* origin, Cell* target, const Cell* part, Cell* result) {
    gc::Local o(*origin);
    gc::Local t(*target);
    // An image's buffer is its record, not its pixels: nothing moves into one.
    if (kind_of(cell::type(&t)) == Kind::other) {
        Cell name = actions::word(slot_move);
        Cell type = cell::make_datatype(cell::type(&t));
        Cell parameter = context::load_word("target");
        errors::raise(err::script::expect_arg, &name, &type, &parameter);
    }
    *result = t;
    int64_t oi = head_of(&o);
    int64_t available = buffer_length(&o) - oi;
    if (available < 1) return;
    int64_t n = 1;
    if (part) {
        if (cell::type(part) != type_integer) bad_refinement("part", part);
        n = cell::get_integer(part);
        // A /part below 1 moves nothing; a larger part is clipped to what remains from the
        // origin's head.
        if (n < 1) return;
    }
    n = std::min(n, available);
    // A target head past its tail is taken as the tail.
    int64_t ti = std::min<int64_t>(head_of(&t), buffer_length(&t));

    if (o.w2 == t.w2) {
        int64_t length = buffer_length(&o);
        if (ti == oi) return;
        bool forwards = ti > oi;
        // Moving forwards to a point with fewer than n elements after it, the tail excepted,
        // changes nothing and answers the origin.
        if (forwards && ti != length && length - ti < n) {
            *result = o;
            return;
        }
        // Forwards, the run lands after the element that stood at the target.
        int64_t dest = forwards ? (ti == length ? length - n : ti + 1 - n) : ti;
        // A target inside the run itself changes nothing.
        if (dest == oi || (forwards && dest < oi)) return;  // onto itself, or into its own run
        bool owned = report(&t, ownership::action_move, &o, oi, n);
        EditView v = edit(o.w2);
        // The bounds are checked again after the owner's handler; a series it has shortened raises
        // invalid_arg.
        if (oi + n > v.length || dest + n > v.length) errors::raise(err::script::invalid_arg, &o);
        if (forwards)
            std::rotate(v.at(oi), v.at(oi + n), v.at(dest + n));
        else
            std::rotate(v.at(dest), v.at(oi), v.at(oi + n));
        if (uint32_t table = hash_table_of(&o))
            hashtable::move_indexes(table, int32_t(forwards ? (ti == length ? length : ti + 1) : ti), int32_t(oi), int32_t(n));
        reported(&t, ownership::action_move, owned, ti - n, n);
        return;
    }

    Kind ok = kind_of(cell::type(&o)), tk = kind_of(cell::type(&t));
    uint32_t ou = view(o.w2).unit, tu = view(t.w2).unit;
    bool texts = ok == Kind::text && tk == Kind::text;
    // Both series must hold cells or neither, and their units must match unless both are text,
    // where the target is widened.
    if ((ok == Kind::cells) != (tk == Kind::cells) || (ou != tu && !texts)) {
        Cell a = cell::make_datatype(cell::type(&o)), b = cell::make_datatype(cell::type(&t));
        errors::raise(err::script::move_bad, &a, &b);
    }
    bool owned = report(&t, ownership::action_move, &o, oi, n);
    // Clipped again after the owner's handler.
    n = std::min<int64_t>(n, buffer_length(&o) - oi);
    // The target head is clipped again too, since the handler may also have shortened the target.
    ti = std::min<int64_t>(ti, buffer_length(&t));
    if (n < 1) {
        reported(&t, ownership::action_move, owned, ti, 0);
        return;
    }
    // A narrower target text is widened so that no code unit of the origin is cut.
    if (texts && view(o.w2).unit > view(t.w2).unit) unicode::widen_to(t.w2, view(o.w2).unit);
    tu = view(t.w2).unit;
    // The old length is read before the tail grows by n units; the views are taken only after the
    // growth, which may move the buffer.
    int64_t target_length = buffer_length(&t);
    series::alloc_tail_bytes(t.w2, int32_t(n * tu));
    EditView tv = edit(t.w2), ov = edit(o.w2);
    // Shifts the target's elements from ti up by n to open the gap.
    std::memmove(tv.at(ti + n), tv.at(ti), size_t((target_length - ti) * tu));
    if (ov.unit == tv.unit) {
        std::memcpy(tv.at(ti), ov.at(oi), size_t(n * tu));
    } else {
        // With units that differ, the target is the wider text, and each code unit is copied
        // singly.
        for (int64_t j = 0; j < n; j++)
            unicode::put_unit(tv.buffer->head_ptr(), tu, uint32_t(ti + j), unicode::get_unit(ov.buffer->head_ptr(), ov.unit, uint32_t(oi + j)));
    }
    int64_t origin_length = ov.length;
    // Closes the gap in the origin and shortens it by n.
    std::memmove(ov.at(oi), ov.at(oi + n), size_t((origin_length - oi - n) * ov.unit));
    ov.set_length(origin_length - n);
    hash_removed(&o, oi, n, origin_length);
    if (uint32_t table = hash_table_of(&t)) {
        // The shifted entries are renumbered; the moved cells are then indexed afresh, unless a
        // rebuild already indexed everything.
        if (hashtable::shift_indexes(table, int32_t(n), int32_t(ti), int32_t(target_length - ti), true) == 1)
            hashtable::rebuild(table, view(t.w2).length);
        else
            hash_reenter(&t, ti, n);
    }
    reported(&t, ownership::action_move, owned, ti, n);
}

}  // namespace

bool at_tail(const Cell* series) { return head_of(series) >= buffer_length(series); }

int32_t buffer_length(const Cell* series) { return view(series->w2).length; }

// Moves the head only to a position within the series or at its tail; answers true when the new
// position would be at or past the tail. Length 5, head 5, n 1: next 6 leaves the head and answers
// true.
bool advance_head(Cell* series, int32_t n) {
    int64_t next = int64_t(head_of(series)) + n;
    int64_t length = buffer_length(series);
    if (next <= length) series->w1 = uint32_t(next);
    return next >= length;
}

int32_t length_or_zero(Cell* series, bool from_start) {
    int32_t length = buffer_length(series);
    // A negative head counts as 0.
    int32_t i = from_start ? 0 : std::max(head_of(series), 0);
    if (i > length) {
        // A head past the tail is pulled back to the tail and answers 0.
        series->w1 = uint32_t(length);
        return 0;
    }
    return length - i;
}

int32_t offset_index(const Cell* series, const Cell* offset, bool at) {
    if (cell::type(offset) != type_integer) errors::raise_invalid_arg(offset);
    int64_t i = head_of(series);
    int64_t n = cell::get_integer(offset);
    // With at, a positive offset counts 1-based from the head and 0 or less counts as skip does:
    // at head 2, at 1 gives 2 and skip 1 gives 3. The result is clamped to 0 through the length.
    int64_t index = at && n >= 1 ? i + n - 1 : i + n;
    return int32_t(std::clamp<int64_t>(index, 0, buffer_length(series)));
}

void pick(const Cell* series, const Cell*, int32_t n, Cell* result) {
    int64_t p = pick_position(series, n);
    if (p < 0) {
        *result = core_types::none_cell;
        return;
    }
    View v = view(series->w2);
    if (kind_of(cell::type(series)) == Kind::cells)
        std::memcpy(result, v.at(p), sizeof(Cell));
    else
        *result = read_element(series, v, p);
}

void poke(Cell* series, const Cell*, const Cell* value, int32_t n, Cell* result) {
    gc::Local s(*series);
    gc::Local v(*value);
    int64_t p = pick_position(&s, n);
    // The order is position, value check, report, recheck, store: nothing changes before the value
    // has passed.
    if (p < 0) out_of_range(n);
    check_storable(&s, &v);
    bool owned = report(&s, ownership::action_poke, &v, p, 1);
    if (p >= buffer_length(&s)) out_of_range(n);  // shortened by the owner's handler
    store_element(&s, p, &v);
    reported(&s, ownership::action_poke, owned, p, 1);
    *result = v;
}

void copy(const Cell* series, Cell* result, const Cell* part, bool, const Cell*) {
    gc::Local s(*series);
    series_ranges::Span span = series_ranges::copy_span(&s, buffer_length(&s), part, part_of);
    uint32_t node = series::copy_part(s.w2, int32_t(span.start), int32_t(span.count));
    uint8_t t = cell::type(&s);
    *result = {uint32_t(t) | (s.header & cell::flag_new_line), 0, node, t == type_vector ? s.w3 : 0};
}

void take(Cell* series, const Cell* part, bool, bool last, Cell* result) {
    gc::Local s(*series);
    int64_t i = head_of(&s);
    int64_t length = buffer_length(&s);
    int64_t c = length - i;
    if (c < 1) {
        *result = core_types::none_cell;
        return;
    }
    int64_t k = 1;
    if (part) {
        if (cell::type(part) == type_integer) {
            k = cell::get_integer(part);
        } else if (same_buffer(&s, part)) {
            int64_t p = head_of(part);
            // A position in the same series gives the count from the head to it, or with /last
            // from it to the tail; a position before the head gives 0.
            k = p < i ? 0 : last ? i + c - p : p - i;
        } else {
            bad_refinement("part", part);
        }
    }
    uint8_t t = cell::type(&s);
    int64_t start, count;
    if (k > 0) {
        // A positive count takes from the head, or with /last from the tail back: length 10, k 3
        // and /last give start 7.
        count = std::min(k, c);
        start = last ? length - count : i;
    } else {
        // A count below 0 takes from before the head; a count of 0 takes
        // nothing, as remove/part of 0 removes nothing.
        count = std::min<int64_t>(-k, i);
        if (last || i == 0 || k == 0) {
            *result = {t, 0, series::copy_part(s.w2, 0, 0), t == type_vector ? s.w3 : 0};
            return;
        }
        // head 5 and k -3 take the three elements at 2 to 4.
        start = i - count;
    }
    bool owned = report(&s, ownership::action_take, nullptr, start, k);
    // The range is clipped again after the owner's handler.
    length = buffer_length(&s);
    start = std::min(start, length);
    count = std::min(count, length - start);
    // A fresh series each time: a shared scratch buffer would change under
    // a result the caller still holds.
    gc::Local taken({t, 0, series::copy_part(s.w2, int32_t(start), int32_t(count)), t == type_vector ? s.w3 : 0});
    close_range(&s, start, count, length);
    // A taken hash! gets a new index sized for its elements, at least 1.
    if (t == type_hash) taken.w3 = hashtable::create(int32_t(std::max<int64_t>(count, 1)), &taken, hashtable::kind_hash, 0);
    reported(&s, ownership::action_take, owned, start, count);
    *result = taken;
}

void remove(Cell* series, const Cell* part, const Cell* key, Cell* result) {
    gc::Local s(*series);
    // A /part below 1 removes nothing and answers the series.
    int64_t d = part ? part_of(&s, part) : 1;
    if (d < 1) {
        *result = s;
        return;
    }
    int64_t position = head_of(&s);
    if (key) {
        FindOptions options;
        options.case_sensitive = true;
        gc::Local found(core_types::none_cell);
        gc::Local k(*key);
        // The key is found case-sensitively through the series' own find handler; its value is
        // removed along with it.
        actions::lookup<slot_find>(&s)(&s, &k, options, &found);
        if (cell::type(&found) == type_none) {
            *result = core_types::none_cell;
            return;
        }
        position = head_of(&found);
        d++;  // the key and its value
    }
    // The range is clipped again after the owner's handler.
    if (position < buffer_length(&s)) {
        bool owned = report(&s, ownership::action_remove, nullptr, position, d);
        int64_t length = buffer_length(&s);
        if (position < length) {
            d = std::min(d, length - position);
            close_range(&s, position, d, length);
        }
        reported(&s, ownership::action_remove, owned, position, 0);
    }
    *result = s;
    // The answer's head is the removal point, which with /key is where the key stood.
    result->w1 = uint32_t(position);
}

uint32_t random_in_range(uint32_t n, bool secure) { return uint32_t(random::integer_in_range(secure, int32_t(n))); }

void init() {
    // Slots not set here are left as the Row leaves them; register_type then checks the record's
    // count and copies the slots into the series! row.
    Row r(type_series, "series!");
    r.set<slot_random>(random_action)
        .set<slot_reflect>(reflect_action)
        .set<slot_at>(at_action)
        .set<slot_back>(back_action)
        .set<slot_clear>(clear_action)
        .set<slot_copy>(copy)
        .set<slot_head>(head_action)
        .set<slot_head_q>(head_q_action)
        .set<slot_index_q>(index_q_action)
        .set<slot_length_q>(length_action)
        .set<slot_move>(move_action)
        .set<slot_next>(next_action)
        .set<slot_pick>(pick)
        .set<slot_poke>(poke)
        .set<slot_remove>(remove)
        .set<slot_reverse>(reverse_action)
        .set<slot_skip>(skip_action)
        .set<slot_tail>(tail_action)
        .set<slot_tail_q>(tail_q_action)
        .set<slot_take>(take)
        .set<slot_modify>(modify_action);
    datatype::register_type(r);
}

SortPlan sort_plan(const Cell* series, int64_t length, const Cell* skip, const Cell* comparator, const Cell* part,
                   bool all) {
    // The range starts at the head, clipped to the length, and runs to the tail unless /part says
    // less.
    SortPlan plan{std::min<int64_t>(int64_t(series->w1), length), 0, 1, 0, 1, false, false};
    plan.count = length - plan.head;
    if (part) {
        int64_t k;
        if (cell::type(part) == type_integer)
            k = cell::get_integer(part);
        else if (cell::type(part) == cell::type(series) && part->w2 == series->w2)
            k = int64_t(part->w1) - int64_t(series->w1);
        else
            bad_refinement("part", part);
        // A negative count sorts the elements before the head: head 5, k -3 sorts 2 to 4. At head
        // 2, k -3 reaches before the start and sorts nothing.
        if (k < 0) {
            // The elements before the position, and the result starts there;
            // a count reaching before the start sorts nothing.
            if (plan.head + k < 0) {
                plan.before_start = true;
                plan.head = 0;
                k = 0;
            } else {
                plan.head += k;
                k = -k;
            }
        }
        plan.count = std::min(k, length - plan.head);
    }
    // The refinements are checked whatever the range; an empty range is
    // sorted as it is, whatever the record size.
    if (skip) {
        if (cell::type(skip) != type_integer) bad_refinement("skip", skip);
        plan.size = cell::get_integer(skip);
        // The record size must be at least 1 and, for a non-empty range, divide the count exactly
        // without exceeding it.
        if (plan.size < 1 || (plan.count > 0 && (plan.size > plan.count || plan.count % plan.size != 0)))
            bad_refinement("skip", skip);
    } else if (all) {
        // /all without /skip is rejected.
        errors::raise(err::script::bad_refines);
    }
    // With /all the whole record is compared; otherwise only its first element.
    plan.compared = all ? int32_t(plan.size) : 1;
    if (!comparator) return plan;
    uint8_t ct = cell::type(comparator);
    if (ct == type_integer) {
        // An integer comparator names the 1-based field compared within each record; it needs
        // /skip and excludes /all.
        if (all || !skip) errors::raise(err::script::bad_refines);
        int64_t n = cell::get_integer(comparator);
        if (n < 1 || n > plan.size) errors::raise(err::script::out_of_range, comparator);
        plan.offset = int32_t(n - 1);
        plan.compared = 1;
    } else if (ct == type_function || ct == type_native || ct == type_action || ct == type_op) {
        plan.by_function = true;
        plan.compared = 1;
    } else {
        bad_refinement("compare", comparator);
    }
    return plan;
}

namespace {

struct FunctionSort {
    // Holds a copy of the series cell, which sort_by_function protects for the whole sort.
    Cell like;  // the sorted series: its kind, unit and element type
    const Cell* function;
    int32_t size;
    bool whole_records;
    bool reverse;
};

// A new series of the sorted kind holding one record.
Cell record_series(const FunctionSort& f, const Cell* elements) {
    bool vector = kind_of(cell::type(&f.like)) == Kind::vector;
    uint32_t unit = vector ? view(f.like.w2).unit : 1;
    // The node is protected while its tail grows and the elements are stored, which may allocate.
    uint32_t node = memory::alloc_units(f.size, int32_t(unit));
    gc::ProtectNode keep(&node);
    series::alloc_tail_bytes(node, f.size * int32_t(unit));
    Cell record = {uint32_t(cell::type(&f.like)), 0, node, vector ? f.like.w3 : 0};
    // store_element widens a text record as its code points need.
    for (int32_t i = 0; i < f.size; i++) store_element(&record, i, elements + i);
    return record;
}

// The order the function's answer gives to its arguments, as sort's
// comparisons count it: called with (second, first), true puts the first
// after the second.
int32_t answered_order(const Cell* answer) {
    switch (cell::type(answer)) {
        // Called with (second, first), true means the first goes after the second and answers 1; a
        // positive number answers -1, a negative one 1, zero 0. none answers -1 and any other
        // value 1.
        case type_logic: return (answer->w1 & 1) ? 1 : -1;
        case type_integer: {
            int32_t r = cell::get_integer(answer);
            return r > 0 ? -1 : r < 0 ? 1 : 0;
        }
        case type_float: {
            double d = cell::get_double(answer);
            return d > 0.0 ? -1 : d < 0.0 ? 1 : 0;
        }
        case type_none: return -1;
        default: return 1;
    }
}

int32_t compare_by_function(const void* x, const void* y, intptr_t arg, intptr_t) {
    const auto& f = *reinterpret_cast<const FunctionSort*>(arg);
    const auto* a = static_cast<const Cell*>(x);
    const auto* b = static_cast<const Cell*>(y);
    gc::Local first(core_types::none_cell), second(core_types::none_cell), answer(core_types::none_cell);
    if (f.whole_records) {
        // With whole records each record becomes a fresh series, so the function sees records as
        // values.
        first = record_series(f, a);
        second = record_series(f, b);
    } else {
        first = *a;
        second = *b;
    }
    // reverse swaps the arguments, which reverses the order the answer gives.
    if (f.reverse) block_search::call_comparator(f.function, &first, &second, &answer);
    else block_search::call_comparator(f.function, &second, &first, &answer);
    return answered_order(&answer);
}

}  // namespace

void sort_by_function(const Cell* series, const SortPlan& plan, const Cell* function, bool whole_records,
                      bool reverse, bool stable) {
    FunctionSort f{*series, nullptr, int32_t(plan.size), whole_records, reverse};
    gc::Protect keep_series(&f.like);
    gc::Local fn(*function);
    f.function = &fn;
    // records whole records of size elements each: count 6 with size 2 gives 3 records of 2.
    int32_t records = int32_t(plan.count / plan.size), n = records * f.size;
    // The elements are sorted as values, in a copy that never moves: the
    // function may allocate, and may even change the series; they go back
    // only when the sort is done, as far as the series still reaches.
    std::vector<Cell> elements;
    elements.reserve(size_t(n));
    View v = view(f.like.w2);
    for (int32_t i = 0; i < n && plan.head + i < v.length; i++) elements.push_back(read_element(&f.like, v, plan.head + i));
    // When the series is shorter than the plan, nothing is sorted.
    if (int32_t(elements.size()) != n) return;
    // Each record of the copy is f.size cells wide in bytes, as sort::merge and sort::quick move
    // it.
    int32_t width = f.size * int32_t(sizeof(Cell));
    intptr_t arg = reinterpret_cast<intptr_t>(&f);
    if (stable) sort::merge(elements.data(), records, width, arg, 0, compare_by_function);
    else sort::quick(elements.data(), records, width, arg, 0, compare_by_function);
    // Writes back through store_element only as far as the series reaches now, reading its length
    // afresh at each element.
    for (int32_t i = 0; i < n && plan.head + i < view(f.like.w2).length; i++)
        store_element(&f.like, plan.head + i, &elements[size_t(i)]);
}

}  // namespace vum::series_actions
