/*
 * Implements block!'s actions and the cell-level helpers that other block kinds reuse: opening and
 * closing gaps in a buffer of 16-byte cells, copying and deep cloning, appending and inserting,
 * text forms, comparison, make and to, copy and take, swap, trim, and picking and poking through
 * paths. Any edit to a hash! that has a table keeps the table in step, either by shifting and
 * re-putting keys or by rebuilding it. Arguments are held in gc::Local copies across allocations
 * and calls out, and lengths are read again afterwards because that code may shorten the block.
 * Deep walks register their buffer with the cycle guard, so a block met again inside itself is
 * skipped, shown as an ellipsis or refused. init puts these handlers, together with
 * block_search's, on block!'s row.
 */
#include "datatypes/block.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block-search.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/series-ranges.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/cycle-guard.h"
#include "memory/hash-table.h"
#include "memory/memory-manager.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/runtime-helpers.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/typed-access.h"
#include "memory/value-stack.h"

namespace vum::block_actions {


// Raised by one for each element while mold_each molds it, and lowered again when that element is
// done, so it counts how deeply nested the current mold is.
int32_t mold_depth = 0;

namespace {

using namespace actions;

// The shared none! result that lookups hand back by address when nothing is found.
const Cell none_value = {type_none, 0, 0, 0};

// Scope guard for mold_depth. Copying is deleted so the raise and the lower always pair up exactly
// once.
struct DepthRaise {
    DepthRaise() { mold_depth++; }
    ~DepthRaise() { mold_depth--; }
    DepthRaise(const DepthRaise&) = delete;
    DepthRaise& operator=(const DepthRaise&) = delete;
};

using string::put_text;


// The operators for which two blocks of different lengths are unequal at once. compare returns 1
// for them before it walks any elements.
bool equality_op(int32_t op) {
    return op == op_equal || op == op_not_equal || op == op_strict_equal || op == op_equal_path_10 ||
           op == op_equal_path_11 || op == op_find;
}

// Only a hash! whose table handle is non-zero has keys to keep in step. For every other block kind
// the table upkeep below is skipped.
bool has_table(const Cell* c) { return cell::type(c) == type_hash && cell::hash_table(c) != 0; }

// The value's own copy action when its type has one; otherwise the text
// kinds get a plain copy of their elements from the head, so that a deep
// copy never shares them.
void copy_one(const Cell* value, Cell* out, bool deep, const Cell* types) {
    // out may be the same cell as value, since callers copy in place. The new-line flag written at
    // the end is therefore taken from value's header, which is read after the copy.
    uint8_t t = cell::type(value);
    if (datatype::handler(t, slot_copy)) {
        call_copy(value, out, nullptr, deep, types);
    } else if (is_any_string_type(t) || t == type_binary || t == type_vector) {
        // The text kinds, binary! and vector! copy from their index to their tail. The fresh
        // buffer starts at index 0 and keeps the original's header and w3.
        Cell v = *value;
        int32_t n = buffer_length(cell::series_node(&v));
        uint32_t node = series::copy_part(cell::series_node(&v), cell::series_index(&v), n - cell::series_index(&v));
        *out = {v.header, 0, node, v.w3};
    } else {
        *out = *value;
    }
    // Whatever the copy action produced, the result keeps the source's new-line flag, so layout
    // survives when a nested value is replaced in its block.
    out->header = (out->header & ~uint32_t(cell::flag_new_line)) | (value->header & cell::flag_new_line);
}

// The kinds that copy_nested_values will replace with copies. Any other kind keeps its original
// cell.
bool copyable_kind(uint8_t t) {
    return is_series_type(t) || t == type_bitset || t == type_object || t == type_error || t == type_map;
}

// A kind filter may be a datatype! (one exact type) or a typeset! (membership). Any other value
// matches nothing.
bool kind_matches(const Cell* kind, uint8_t t) {
    if (cell::type(kind) == type_datatype) return cell::datatype_id(kind) == t;
    if (cell::type(kind) == type_typeset) return typeset::has_type(kind, t);
    return false;
}

}  // namespace

// A refinement! cell for the named symbol, used as the first argument of invalid_refine_arg
// errors.
Cell refinement_word(const char* name) {
    return {type_refinement, 0, uint32_t(symbols::make(name)), uint32_t(-1)};
}


// The index a part or position argument stands for, relative to `from`:
// an integer! as a count, a position in the same buffer by its index.
int32_t part_count(const Cell* part, const Cell* series) {
    // An integer! is taken as the count itself. It may be negative, and callers decide what a
    // negative count means.
    if (cell::type(part) == type_integer) return cell::get_integer(part);
    // A position in the same buffer counts the cells between the two indexes. For example, a part
    // at index 5 against a series at index 2 gives 3, and a part at index 1 gives -1. A position
    // in any other buffer is an error.
    if (is_series_type(cell::type(part)) && cell::series_node(part) == cell::series_node(series))
        return cell::series_index(part) - cell::series_index(series);
    Cell word = refinement_word("part");
    errors::raise(err::script::invalid_refine_arg, &word, part);
}


// ------------------------------------------------------------ cell operations

int32_t length_from_head(const Cell* b) { return series::length_from_head(b); }

// Pulls an index past the tail back to the tail, and returns the cell address at the resulting
// index. That address is the tail itself when the block is at its end.
const Cell* clip_head(Cell* b) {
    int32_t n = buffer_length(cell::series_node(b));
    if (cell::series_index(b) > n) cell::set_series_index(b, n);
    return cell_at(cell::series_node(b), cell::series_index(b));
}

bool is_tail(const Cell* b) { return cell::series_index(b) >= buffer_length(cell::series_node(b)); }

// Can only shorten the buffer. A negative n means 0, and any n at or beyond the current count
// leaves the buffer as it is.
void set_tail_at(const Cell* b, int32_t n) {
    SeriesBuffer* buf = nodes::buffer(cell::series_node(b));
    if (n < 0) n = 0;
    if (uint32_t(n) < buf->count()) series::set_tail(buf, buf->head + uint32_t(n) * 16);
}

// Makes n unset cells at index at, moving the cells after at up by n. at is clamped to 0..length,
// and an n of 0 or less does nothing.
void open_gap(uint32_t node, int32_t at, int32_t n, bool generous) {
    if (n <= 0) return;
    SeriesBuffer* b = nodes::buffer(node);
    series::note_change(b);
    int32_t length = int32_t(b->count());
    if (at < 0) at = 0;
    if (at > length) at = length;
    // Bytes needed counted from head. For example, 3 cells plus a gap of 2 need 80 bytes; a
    // generous grow asks for 160 but falls back to 80 when 160 would pass the series limit.
    int64_t need = (int64_t(length) + n) * 16;
    if (need > cell::max_series_bytes) errors::raise(err::internal::no_memory);
    // expand_copy may give a new buffer, so b is replaced and the cell pointer below is taken only
    // after the grow.
    if (int64_t(b->head) + need > int64_t(b->size)) {
        int64_t want = generous ? 2 * need : need;
        if (want > cell::max_series_bytes) want = need;
        b = memory::expand_copy(node, int32_t(want));
    }
    Cell* c = reinterpret_cast<Cell*>(b->head_ptr());
    // Moves the length minus at cells that follow the gap, then fills the gap with unset cells so
    // it never holds stale values.
    std::memmove(c + at + n, c + at, size_t(length - at) * 16);
    for (int32_t i = 0; i < n; i++) cell::make_unset(c + at + i);
    b->tail += uint32_t(n) * 16;
}

// Removes n cells at index at by moving the later cells down. An at outside the block or an n of 0
// or less does nothing, and n is cut to the cells that remain.
void close_gap(uint32_t node, int32_t at, int32_t n) {
    SeriesBuffer* b = nodes::buffer(node);
    int32_t length = int32_t(b->count());
    if (at < 0 || at >= length || n <= 0) return;
    if (n > length - at) n = length - at;
    series::note_change(b);
    Cell* c = reinterpret_cast<Cell*>(b->head_ptr());
    std::memmove(c + at, c + at + n, size_t(length - at - n) * 16);
    b->tail -= uint32_t(n) * 16;
}

// Same result as close_gap, but moves whichever side of the gap is shorter. When the front is
// shorter, the head advances past the freed cells instead of moving the tail side.
void close_gap_shorter_side(uint32_t node, int32_t at, int32_t n) {
    SeriesBuffer* b = nodes::buffer(node);
    int32_t length = int32_t(b->count());
    if (at < 0 || at >= length || n <= 0) return;
    if (n > length - at) n = length - at;
    // Example: length 10, at 1, n 2 leaves 7 cells after the gap against 1 before it. So the one
    // front cell moves up by 2 and head advances 32 bytes. With at 8, n 1, the tail side has 1
    // cell against 8 and close_gap runs.
    if (at >= length - at - n) {
        close_gap(node, at, n);
        return;
    }
    series::note_change(b);
    Cell* c = reinterpret_cast<Cell*>(b->head_ptr());
    std::memmove(c + n, c, size_t(at) * 16);
    b->head += uint32_t(n) * 16;
}

// Call after opening a gap and filling it: first the table's stored indexes from at on are shifted
// by n, then the new cells' keys are put.
void hash_inserted(const Cell* series, int32_t at, int32_t n) {
    if (!has_table(series) || n <= 0) return;
    uint32_t table = cell::hash_table(series);
    int32_t length = buffer_length(cell::series_node(series));
    int32_t later = length - at - n;
    // When shift_indexes returns 1, the table is rebuilt over the whole block instead of being
    // patched key by key.
    if (hashtable::shift_indexes(table, n, at, later, true) == 1) {
        hashtable::rebuild(table, length);
        return;
    }
    for (int32_t i = at; i < at + n; i++) hashtable::put_key(table, cell_at(cell::series_node(series), i));
}

// Rebuilds a hash!'s table from all its cells. It is used after edits that move many cells at
// once, such as trim and a removal that shift_indexes could not patch.
void hash_rebuild(const Cell* series) {
    if (has_table(series)) hashtable::rebuild(cell::hash_table(series), buffer_length(cell::series_node(series)));
}

// Adds one cell at the tail, holding both arguments in gc::Locals across the tail allocation. The
// new cell's key is put only after it has been written.
void append_copy(const Cell* block, const Cell* value) {
    gc::Local v(*value);
    gc::Local b(*block);
    *series::alloc_tail_cell(cell::series_node(&b)) = v;
    if (has_table(&b))
        hashtable::put_key(cell::hash_table(&b),
                           cell_at(cell::series_node(&b), buffer_length(cell::series_node(&b)) - 1));
}

// The key is removed before the tail moves, because remove_key is handed the cell's address inside
// the block. The index is then clipped in case it pointed past the new tail.
void remove_last(Cell* block) {
    SeriesBuffer* buf = nodes::buffer(cell::series_node(block));
    if (buf->tail <= buf->head) return;
    if (has_table(block))
        hashtable::remove_key(cell::hash_table(block), cell_at(cell::series_node(block), int32_t(buf->count()) - 1));
    series::set_tail(buf, buf->tail - 16);
    clip_head(block);
}

// Appends the source's cells from its index to its tail, without copying nested series, and then
// puts their keys when the target is a hash!.
void append_all(const Cell* target, const Cell* source) {
    gc::Local t(*target);
    gc::Local s(*source);
    int32_t n = length_from_head(&s);
    if (n <= 0) return;
    int32_t at = buffer_length(cell::series_node(&t));
    if (cell::series_node(&t) == cell::series_node(&s)) {
        // Appending a block to itself: read the source before it grows.
        std::vector<Cell> copy(cell_at(cell::series_node(&s), cell::series_index(&s)),
                               cell_at(cell::series_node(&s), cell::series_index(&s)) + n);
        // The vector lives outside the heap, so it is protected for as long as its cells are not
        // yet back in a block.
        gc::Protect keep_copy(copy.data(), n);
        open_gap(cell::series_node(&t), at, n, true);
        std::memcpy(cell_at_mut(cell::series_node(&t), at), copy.data(), size_t(n) * 16);
    } else {
        open_gap(cell::series_node(&t), at, n, true);
        std::memcpy(cell_at_mut(cell::series_node(&t), at), cell_at(cell::series_node(&s), cell::series_index(&s)),
                    size_t(n) * 16);
    }
    hash_inserted(&t, at, n);
}

// Finds the first cell from the block's index that equals value under op_find. A match at the last
// cell has no following cell and gives none.
const Cell* select_value(const Cell* block, const Cell* value) {
    gc::Local probe(none_value);
    int32_t head = cell::series_index(block);
    for (int32_t i = head; i < buffer_length(cell::series_node(block)); i++) {
        probe = *cell_at(cell::series_node(block), i);
        if (actions::compare(&probe, value, op_find)) {
            // The probe is a gc::Local copy because compare may run code that changes the block.
            // The bound is read again on each pass.
            if (i + 1 >= buffer_length(cell::series_node(block))) return &none_value;
            return cell_at(cell::series_node(block), i + 1);
        }
    }
    return &none_value;
}

// Removes only the first match, searching from the head when from_start is set and from the index
// otherwise. A hash! table drops that key and shifts the later indexes down by one, or is rebuilt.
bool remove_value(const Cell* block, const Cell* value, bool from_start) {
    gc::Local probe(none_value);
    int32_t start = from_start ? 0 : cell::series_index(block);
    for (int32_t i = start; i < buffer_length(cell::series_node(block)); i++) {
        probe = *cell_at(cell::series_node(block), i);
        if (!actions::compare(&probe, value, op_find)) continue;
        if (has_table(block)) {
            hashtable::remove_key(cell::hash_table(block), cell_at(cell::series_node(block), i));
            close_gap(cell::series_node(block), i, 1);
            if (hashtable::shift_indexes(cell::hash_table(block), -1, i + 1,
                                         buffer_length(cell::series_node(block)) - i, true) == 1)
                hash_rebuild(block);
        } else {
            close_gap(cell::series_node(block), i, 1);
        }
        // Tells the caller whether the removed cell lay at or before the block's index. Searching
        // from the index, this is true only when the cell at the index itself was removed.
        return i <= cell::series_index(block);
    }
    return false;
}

// Looks up by symbol alone, not by value. Only the word kinds from word! through get-word! are
// tested, and the value is the cell after the first match, or none when the match is last.
const Cell* select_word(const Cell* block, const Cell* word, bool strict) {
    int32_t want = cell::word_symbol(word);
    // Unless strict, both symbols go through symbols::resolve before they are compared.
    if (!strict) want = symbols::resolve(want);
    for (int32_t i = cell::series_index(block); i < buffer_length(cell::series_node(block)); i++) {
        const Cell* c = cell_at(cell::series_node(block), i);
        uint8_t t = cell::type(c);
        if (t < type_word || t > type_get_word) continue;
        int32_t s = cell::word_symbol(c);
        if (!strict) s = symbols::resolve(s);
        if (s != want) continue;
        if (i + 1 >= buffer_length(cell::series_node(block))) return &none_value;
        return cell_at(cell::series_node(block), i + 1);
    }
    return &none_value;
}

// Shallow copies the cells from the index to the tail into a new buffer that starts at index 0.
// When deep is set, nested blocks are cloned recursively, as are parens and paths when paths_too
// is set.
void clone(const Cell* source, bool deep, bool paths_too, Cell* result) {
    gc::Local s(*source);
    int32_t head = cell::series_index(&s);
    int32_t n = std::max(length_from_head(&s), 0);
    uint32_t node = series::copy_part(cell::series_node(&s), head, n);
    *result = {uint8_t(cell::type(&s)), 0, node, 0};
    if (!deep) return;
    // While the source is being visited, a nested block that is the source itself, or any block
    // enclosing it in this walk, is found by cycles::find. It is left shared rather than cloned
    // forever.
    cycles::Visit visit(cell::series_node(&s));
    gc::Local nested(none_value);
    for (int32_t i = 0; i < buffer_length(node); i++) {
        nested = *cell_at(node, i);
        uint8_t t = cell::type(&nested);
        bool wanted = t == type_block || (paths_too && (t == type_paren || (t >= type_path && t <= type_get_path)));
        if (!wanted || cycles::find(cell::series_node(&nested))) continue;
        // clone writes a fresh header with index 0. Putting the old header back keeps the nested
        // value's new-line flag and exact kind.
        uint32_t header = nested.header;
        clone(&nested, true, paths_too, &nested);
        nested.header = header;
        series::cells_mut_untracked(node)[i] = nested;  // the fresh copy
    }
}

// Replaces every step-th cell from from up to to that matches types and is a copyable kind. A deep
// copy passes the same filter down to the nested copies.
void copy_nested_values(const Cell* block, int32_t from, int32_t to, int32_t step, bool deep, const Cell* types) {
    gc::Local b(*block);
    gc::Local kind(*types);
    gc::Local c(none_value);
    if (step < 1) step = 1;
    // The upper bound is compared with the live length on each pass, and the write below checks
    // again, because a copy action can shorten the block.
    for (int32_t i = std::max(from, 0); i < std::min(to, buffer_length(cell::series_node(&b))); i += step) {
        c = *cell_at(cell::series_node(&b), i);
        uint8_t t = cell::type(&c);
        if (!kind_matches(&kind, t) || !copyable_kind(t)) continue;
        copy_one(&c, &c, deep, deep ? &kind : nullptr);
        if (i < buffer_length(cell::series_node(&b))) *cell_at_mut(cell::series_node(&b), i) = c;
    }
}

// Inserts one value at the clipped index, or at the head when at_start is set. With advance, the
// index moves to just past the new cell, so repeated calls keep the original order.
void insert_value(Cell* block, const Cell* value, bool advance, bool at_start) {
    gc::Local v(*value);
    int32_t at = at_start ? 0 : int32_t(clip_head(block) - cell_at(cell::series_node(block), 0));
    open_gap(cell::series_node(block), at, 1, true);
    *cell_at_mut(cell::series_node(block), at) = v;
    hash_inserted(block, at, 1);
    if (advance) cell::set_series_index(block, at + 1);
}

// Inserts the source's cells one at a time at the target's index. Each insert advances the target,
// so the cells land in order.
void insert_all(Cell* target, const Cell* source) {
    gc::Local s(*source);
    gc::Local c(none_value);
    int32_t n = std::max(length_from_head(&s), 0);
    int32_t origin = int32_t(clip_head(target) - cell_at(cell::series_node(target), 0));
    for (int32_t i = 0; i < n; i++) {
        // Inserting into the source's own buffer shifts the cells from the
        // insertion point on by one each time: follow them.
        int32_t at = cell::series_index(&s) + i;
        // Example: target and source are the same [a b] at index 0. Inserting a gives [a a b]. For
        // i=1 the read moves from 1 to 2, giving b, and the result is [a b a b].
        if (cell::series_node(&s) == cell::series_node(target) && at >= origin) at += i;
        c = *cell_at(cell::series_node(&s), at);
        insert_value(target, &c, true, false);
    }
}

// At least one cell is always allocated. external asks for a series allocated outside the cell
// heap, with 16-byte units.
void init_at(Cell* c, int32_t n, bool external) {
    if (n < 1) n = 1;
    uint32_t node = external ? memory::alloc_external_series(n, 16, 0) : memory::alloc_cells_unset(n);
    cell::make_series(c, type_block, node);
}

void make_at(Cell* c, int32_t n) { init_at(c, n, false); }

// Makes a new block of capacity n, appends it to block, and returns a copy of the new block's
// cell. Because it is held in block, the new block stays referenced.
Cell make_in(const Cell* block, int32_t n) {
    gc::Local b(*block);
    gc::Local fresh(none_value);
    make_at(&fresh, n);
    *series::alloc_tail_cell(cell::series_node(&b)) = fresh;
    return fresh;
}

// The pushed slot is set to none before make_at allocates, so it holds a valid cell during the
// allocation. A zero size becomes one cell.
Cell* push_new(int32_t n) {
    Cell* c = stack::push_cell();
    cell::make_none(c);
    make_at(c, n == 0 ? 1 : n);
    return c;
}

// ------------------------------------------------------------ text forms

bool emit_ellipsis(const Cell* value, uint32_t buffer, int32_t* limit, bool mold) {
    // An object! keeps its node in w1, and every other kind here keeps it in w2. That node is the
    // one the cycle guard records.
    uint8_t t = cell::type(value);
    uint32_t node = t == type_object ? value->w1 : value->w2;
    // Prints a marker only for a value whose node is already being visited. form always uses
    // "...", while mold names the kind's own brackets.
    if (!cycles::find(node)) return false;
    const char* marker = "...";
    if (mold) {
        switch (t) {
            case type_block: case type_hash: marker = "[...]"; break;
            case type_paren: marker = "(...)"; break;
            case type_map: marker = "#[...]"; break;
            case type_object: marker = "make object! [...]"; break;
            default: break;
        }
    }
    put_text(buffer, marker, limit);
    return true;
}

// Forms each element from the index, separated by single spaces. When arg is given, the loop stops
// once limit has run out. Returns what remains of the limit.
int32_t form(const Cell* value, uint32_t buffer, const Cell* arg, int32_t limit) {
    if (emit_ellipsis(value, buffer, &limit, false)) return limit;
    gc::Local b(*value);
    gc::Local c(none_value);
    cycles::Visit visit(cell::series_node(&b));
    for (int32_t i = cell::series_index(&b); i < buffer_length(cell::series_node(&b)); i++) {
        if (arg && limit <= 0) break;
        c = *cell_at(cell::series_node(&b), i);
        limit = call_form(&c, buffer, arg != nullptr, limit);
        if (i + 1 >= buffer_length(cell::series_node(&b))) break;
        // No space is added after an element whose text ends with a tab, line feed or carriage
        // return.
        int32_t written = string::length(buffer);
        uint32_t last = written > 0 ? string::char_at(buffer, written - 1) : 0;
        if (written == 0 || (last != '\t' && last != '\n' && last != '\r')) {
            string::append_char(buffer, ' ');
            limit--;
        }
    }
    return limit;
}

// Writes the elements without the outer brackets. A cell flagged new-line starts a new line
// indented four spaces per level, unless flat is set.
int32_t mold_each(const Cell* block, uint32_t buffer, bool only, bool all, bool flat, const Cell* arg,
                  int32_t limit, int32_t indent) {
    gc::Local b(*block);
    gc::Local c(none_value);
    cycles::Visit visit(cell::series_node(&b));
    bool closing = false;
    int32_t head = cell::series_index(&b);
    for (int32_t i = head; i < buffer_length(cell::series_node(&b)); i++) {
        if (arg && limit <= 0) break;
        // The guard lives for one loop pass, so mold_depth is one higher while this element is
        // molded.
        DepthRaise depth;
        c = *cell_at(cell::series_node(&b), i);
        bool first = i == head;
        if (!flat && cell::has_new_line(&c)) {
            // A new-line on the first element raises the indent for the rest and arranges a line
            // break before the closing bracket. For example, [a] with a flagged a at indent 0
            // molds as "[", newline, four spaces and a, newline, "]".
            if (!only && first) {
                indent++;
                closing = true;
            }
            // With only, the first element starts where the output already is, so no line break is
            // written for it, but its indent still is.
            if (!(only && first)) {
                string::append_char(buffer, '\n');
                limit--;
            }
            for (int32_t k = 0; k < indent; k++) put_text(buffer, "    ", &limit);
        } else if (!first) {
            string::append_char(buffer, ' ');
            limit--;
        }
        limit = call_mold(&c, buffer, false, all, flat, arg != nullptr, limit, indent);
    }
    if (closing) {
        indent--;
        string::append_char(buffer, '\n');
        limit--;
        for (int32_t k = 0; k < indent; k++) put_text(buffer, "    ", &limit);
    }
    return limit;
}

// paren! uses parentheses and every other kind uses square brackets. only leaves out both.
int32_t mold(const Cell* value, uint32_t buffer, bool only, bool all, bool flat, const Cell* arg, int32_t limit,
             int32_t indent) {
    if (emit_ellipsis(value, buffer, &limit, true)) return limit;
    bool paren = cell::type(value) == type_paren;
    if (!only) put_text(buffer, paren ? "(" : "[", &limit);
    limit = mold_each(value, buffer, only, all, flat, arg, limit, indent);
    if (!only) put_text(buffer, paren ? ")" : "]", &limit);
    return limit;
}

// ------------------------------------------------------------ compare

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    // Values of different types cannot be compared, except a path! and a lit-path! under the two
    // path equality operators.
    uint8_t ta = cell::type(a), tb = cell::type(b);
    if (ta != tb) {
        bool path_kinds = (ta == type_path || ta == type_lit_path) && (tb == type_path || tb == type_lit_path);
        if (!(path_kinds && (op == op_equal_path_10 || op == op_equal_path_11))) return not_comparable;
    }
    // op_same asks for the same buffer at the same index. It answers 0 or -1.
    if (op == op_same)
        return cell::series_node(a) == cell::series_node(b) && cell::series_index(a) == cell::series_index(b) ? 0 : -1;
    if (cell::series_node(a) == cell::series_node(b) && cell::series_index(a) == cell::series_index(b)) return 0;
    // When a's buffer is already being compared further up, the recursion stops here. The two
    // count as equal only if b's buffer is being compared too.
    if (cycles::find(cell::series_node(a))) return cycles::find(cell::series_node(b)) ? 0 : -1;
    int32_t l1 = std::max(length_from_head(a), 0);
    int32_t l2 = std::max(length_from_head(b), 0);
    // Equality operators do not need to look at elements when the lengths differ. The nonzero 1
    // means unequal.
    if (l1 != l2 && equality_op(op)) return 1;
    // An empty block sorts before a non-empty one, and two empty blocks are equal.
    if (l1 == 0 || l2 == 0) return l1 == l2 ? 0 : l1 == 0 ? -1 : 1;

    gc::Local x(*a), y(*b);
    gc::Local cx(Cell{}), cy(Cell{});
    cycles::Visit visit_a(cell::series_node(&x));
    cycles::Visit visit_b(cell::series_node(&y));
    int32_t n = std::min(l1, l2);
    for (int32_t i = 0; i < n; i++) {
        // A comparison may run code that shortens either block.
        if (cell::series_index(&x) + i >= buffer_length(cell::series_node(&x)) ||
            cell::series_index(&y) + i >= buffer_length(cell::series_node(&y)))
            break;
        cx = *cell_at(cell::series_node(&x), cell::series_index(&x) + i);
        cy = *cell_at(cell::series_node(&y), cell::series_index(&y) + i);
        uint8_t t1 = cell::type(&cx), t2 = cell::type(&cy);
        bool comparable =
            t1 == t2 || (is_all_word_type(t1) && is_all_word_type(t2)) || (is_number_type(t1) && is_number_type(t2));
        // Elements of different types that are neither both words nor both numbers are ordered by
        // their type codes, with no comparison call.
        if (!comparable) return t1 < t2 ? -1 : 1;
        int32_t r = call_compare(&cx, &cy, op);
        if (r != 0) return r;
    }
    // When all shared elements are equal, the shorter block sorts first.
    return l1 < l2 ? -1 : l1 > l2 ? 1 : 0;
}

// ------------------------------------------------------------ make, to

namespace {

// The body of an object or a map (its reflected body), retyped; false for
// any other value.
bool body_of(const Cell* value, int32_t type, Cell* result) {
    // Fills result and retypes it to the wanted block kind. An object! or map! gives its reflected
    // body.
    uint8_t t = cell::type(value);
    if (t != type_object && t != type_map) return false;
    namespace rs = runtime_symbols;
    gc::Local v(*value);
    gc::Local body(none_value);
    if (t == type_object)
        object_type::reflect(&v, rs::id(rs::sym_body), &body);
    else
        map_type::reflect(&v, rs::id(rs::sym_body), &body);
    *result = body;
    cell::set_type(result, uint8_t(type));
    return true;
}

}  // namespace

// The first argument is unused. A block kind as spec is copied shallowly, a number gives an empty
// block with room for that many cells (at least 1), and a vector! gives its elements.
void make(const Cell*, const Cell* spec, int32_t type, Cell* result) {
    uint8_t t = cell::type(spec);
    if (is_any_block_type(t)) {
        clone(spec, false, false, result);
        cell::set_type(result, uint8_t(type));
        return;
    }
    if (t == type_integer || t == type_float) {
        // A size the allocator cannot give is its no-memory error.
        int32_t n = std::max(integer::from_number(spec), 1);
        Cell fresh = none_value;
        make_at(&fresh, n);
        *result = fresh;
        cell::set_type(result, uint8_t(type));
        return;
    }
    if (t == type_vector) {
        vector_type::to_block(spec, result);
        cell::set_type(result, uint8_t(type));
        return;
    }
    // An object! or map! spec gives its body. Any other spec raises bad_make_arg with the target
    // datatype.
    if (body_of(spec, type, result)) return;
    Cell datatype_value = cell::make_datatype(uint8_t(type));
    errors::raise(err::script::bad_make_arg, &datatype_value, spec);
}

// Like make for block kinds, vector!, object! and map!, except that a number is not a size: it
// becomes a one-element block like any other value.
void to(const Cell*, const Cell* value, int32_t type, Cell* result) {
    uint8_t t = cell::type(value);
    if (is_any_block_type(t)) {
        clone(value, false, false, result);
        cell::set_type(result, uint8_t(type));
        return;
    }
    if (t == type_typeset) {
        gc::Local set(*value);
        gc::Local fresh(none_value);
        make_at(&fresh, 8);
        // Type code 0 is never listed. Each type in the typeset becomes one datatype! in the
        // block, in code order.
        for (int32_t id = 1; id < max_type_slots; id++) {
            if (!typeset::has_type(&set, uint8_t(id))) continue;
            Cell d = cell::make_datatype(uint8_t(id));
            append_copy(&fresh, &d);
        }
        *result = fresh;
        cell::set_type(result, uint8_t(type));
        return;
    }
    if (t == type_vector) {
        vector_type::to_block(value, result);
        cell::set_type(result, uint8_t(type));
        return;
    }
    if (body_of(value, type, result)) return;
    // A string! is loaded as source text through the runtime services, and the loaded block is
    // retyped.
    if (t == type_string) {
        gc::Local text(*value);
        gc::Local loaded(none_value);
        services::current.load_text(&text, &loaded);
        *result = loaded;
        cell::set_type(result, uint8_t(type));
        return;
    }
    // Any other value is wrapped in a one-element block. Its new-line flag is cleared so the value
    // does not mold on a line of its own.
    gc::Local v(*value);
    gc::Local fresh(none_value);
    make_at(&fresh, 1);
    cell::clear_new_line(&v);
    append_copy(&fresh, &v);
    *result = fresh;
    cell::set_type(result, uint8_t(type));
}

// ------------------------------------------------------------ copy, take

void copy(const Cell* series, Cell* result, const Cell* part, bool deep, const Cell* types) {
    gc::Local s(*series);
    auto count_of = [](const Cell* from, const Cell* value) -> int64_t { return part_count(value, from); };
    // copy_span turns the index, the length and an optional part into a start and a count.
    // part_count resolves a part that is a position.
    series_ranges::Span span =
        series_ranges::copy_span(&s, buffer_length(cell::series_node(&s)), part, count_of);
    int32_t k = int32_t(span.count);
    uint32_t node = series::copy_part(cell::series_node(&s), int32_t(span.start), k);
    *result = {s.header, 0, node, 0};
    if (!deep && !types) {
        // A shallow copy of a hash! gets a new table of its own, sized by the copied count, so the
        // source's table is never shared.
        if (has_table(&s)) cell::set_hash_table(result, hashtable::create(int32_t(k), result, hashtable::kind_hash, 0));
        return;
    }
    // A deep copy of a hash! is a block!: hash! re-hashes its own.
    if (cell::type(&s) == type_hash) cell::set_type(result, type_block);
    gc::Local out(*result);
    // A deep copy that meets a buffer already being visited is refused. The cycle state is reset
    // first, so the raised error does not leave stale visits behind.
    if (deep && cycles::find(cell::series_node(&s))) {
        cycles::reset();
        errors::raise(err::internal::no_cycle);
    }
    // The source is registered only for a deep copy, which is what lets nested copies detect it.
    cycles::VisitIf visit(cell::series_node(&s), deep);
    if (types) {
        copy_nested_values(&out, 0, buffer_length(cell::series_node(&out)), 1, deep, types);
        return;
    }
    gc::Local c(none_value);
    // Without a type filter, a deep copy replaces every nested series with a deep copy of its own.
    // Other nested kinds stay as they are.
    for (int32_t j = 0; j < buffer_length(cell::series_node(&out)); j++) {
        c = *cell_at(cell::series_node(&out), j);
        if (!is_series_type(cell::type(&c))) continue;
        copy_one(&c, &c, true, nullptr);
        series::cells_mut_untracked(cell::series_node(&out))[j] = c;  // the fresh copy
    }
}

// Removes cells at the clipped index, or at the tail with last, and returns them. Without part,
// exactly one cell is taken and returned as the value itself.
void take(Cell* series, const Cell* part, bool deep, bool last, Cell* result) {
    // Clipping first keeps the index and the count below inside the block, even when the series
    // cell pointed past a tail that has since shrunk.
    clip_head(series);
    gc::Local s(*series);
    int32_t i = cell::series_index(&s);
    int32_t c = length_from_head(&s);
    if (c < 1) {
        *result = none_value;
        return;
    }
    int32_t k = 1;
    if (part) {
        if (cell::type(part) == type_integer) {
            k = cell::get_integer(part);
        } else if (is_series_type(cell::type(part)) && cell::series_node(part) == cell::series_node(&s)) {
            // A position before the index takes nothing. Example: index 2, 5 cells, part at index
            // 4: without last, k is 2 (cells 2 and 3); with last, k is 3 (cells 4 to 6).
            int32_t p = cell::series_index(part);
            k = p < i ? 0 : last ? (i + c) - p : p - i;
        } else {
            Cell word = refinement_word("part");
            errors::raise(err::script::invalid_refine_arg, &word, part);
        }
    }
    int32_t from;
    int32_t n;
    // A positive count takes at most the remaining c cells, either from the index or, with last,
    // ending at the tail.
    if (k > 0) {
        n = std::min(k, c);
        from = last ? i + c - n : i;
    } else {
        // A count below 0 takes from before the head; a count of 0 takes
        // nothing, as remove/part of 0 removes nothing.
        n = int32_t(std::min(-int64_t(k), int64_t(i)));  // -k overflows at -2^31
        from = i - n;
        // Example: index 3, part -2 takes cells 1 and 2 and leaves the index at 1. A count of 0,
        // index 0 or last gives an empty series of the same kind.
        if (last || i == 0 || k == 0) {
            Cell empty = none_value;
            make_at(&empty, 1);
            *result = empty;
            cell::set_type(result, cell::type(&s));
            return;
        }
    }
    gc::Local taken(none_value);
    // The removal runs inside report_change, which is given the action, the start and the count.
    ownership::report_change(&s, ownership::action_take, nullptr, from, n, [&] {
        uint32_t node = series::copy_part(cell::series_node(&s), from, n);
        taken = {uint8_t(cell::type(&s)), 0, node, 0};
        int32_t later = buffer_length(cell::series_node(&s)) - from - n;
        // Without a table, or when close_range returns true, the gap may close from either side.
        // Otherwise the tail side moves.
        if (!has_table(&s) || hashtable::close_range(cell::hash_table(&s), from, n, from + n + later))
            close_gap_shorter_side(cell::series_node(&s), from, n);
        else
            close_gap(cell::series_node(&s), from, n);
        if (k <= 0) cell::set_series_index(&s, from);
        // The taken cells are copied before the block is shortened. With deep, nested series among
        // them are replaced by deep copies so that they are not shared with anything else.
        if (deep) {
            gc::Local e(none_value);
            for (int32_t j = 0; j < n; j++) {
                e = *cell_at(cell::series_node(&taken), j);
                if (!is_series_type(cell::type(&e))) continue;
                copy_one(&e, &e, true, nullptr);
                series::cells_mut_untracked(cell::series_node(&taken))[j] = e;  // the fresh copy
            }
        }
        // A hash! taken with part is returned as a hash!, so it gets its own table.
        if (cell::type(&taken) == type_hash && part)
            cell::set_hash_table(&taken, hashtable::create(n, &taken, hashtable::kind_hash, 0));
    });
    cell::set_series_index(series, cell::series_index(&s));
    if (!part && buffer_length(cell::series_node(&taken)) == 1)
        *result = *cell_at(cell::series_node(&taken), 0);
    else
        *result = taken;
}

// ------------------------------------------------------------ swap, trim

void swap(Cell* a, Cell* b, Cell* result) {
    // Only b is checked here, and it must be a block kind.
    if (!is_any_block_type(cell::type(b))) errors::raise(err::script::invalid_arg, b);
    gc::Local x(*a);
    gc::Local y(*b);
    if (!is_tail(&x) && !is_tail(&y)) {
        // Each side's check is made before anything moves. Because a check can change either
        // block, the tail test is repeated below.
        bool owned_x =
            ownership::check(&x, ownership::action_word(ownership::action_swap), &y, cell::series_index(&x), 1);
        bool owned_y =
            ownership::check(&y, ownership::action_word(ownership::action_swap), &x, cell::series_index(&y), 1);
        if (is_tail(&x) || is_tail(&y)) {
            *result = x;
            return;
        }
        Cell* p = cell_at_mut(cell::series_node(&x), cell::series_index(&x));
        Cell* q = cell_at_mut(cell::series_node(&y), cell::series_index(&y));
        // Keys are removed while the cells still hold their old values, and are put back only
        // after the exchange.
        if (has_table(&x)) hashtable::remove_key(cell::hash_table(&x), p);
        if (has_table(&y)) hashtable::remove_key(cell::hash_table(&y), q);
        std::swap(*p, *q);
        if (has_table(&x))
            hashtable::put_key(cell::hash_table(&x), cell_at(cell::series_node(&x), cell::series_index(&x)));
        if (has_table(&y))
            hashtable::put_key(cell::hash_table(&y), cell_at(cell::series_node(&y), cell::series_index(&y)));
        // Only a side whose first check returned true is called again, this time with the
        // past-tense action word, once the swap is done.
        if (owned_x) ownership::check(&x, ownership::past_word(ownership::action_swap), &y, cell::series_index(&x), 1);
        if (owned_y) ownership::check(&y, ownership::past_word(ownership::action_swap), &x, cell::series_index(&y), 1);
    }
    *result = x;
}

// The refinements and the last argument are ignored. The same compaction runs whatever is passed.
void trim(Cell* series, bool, bool, bool, bool, bool, const Cell*, Cell* result) {
    gc::Local s(*series);
    ownership::report_change(&s, ownership::action_trim, nullptr, cell::series_index(&s), 0, [&] {
        int32_t length = buffer_length(cell::series_node(&s));
        Cell* c = cell_at_mut(cell::series_node(&s), 0);
        int32_t to = cell::series_index(&s);
        // Compacts the block in place from the index: every none! cell is dropped and the rest
        // keep their order. For example, [1 none 2] becomes [1 2].
        for (int32_t from = cell::series_index(&s); from < length; from++)
            if (cell::type(c + from) != type_none) c[to++] = c[from];
        // The block can only get shorter here, and the table is rebuilt because surviving cells
        // have moved.
        set_tail_at(&s, to);
        hash_rebuild(&s);
    });
    *result = s;
}

// ------------------------------------------------------------ paths

void pick(const Cell* series, const Cell* index, int32_t, Cell* result) {
    // A non-integer index counts as 0, so it picks none.
    int32_t n = cell::type(index) == type_integer ? cell::get_integer(index) : 0;
    // Positive indexes count from 1 at the series index, and negative ones count back from it.
    // Example: at index 2, an index of 1 picks cell 2 and an index of -1 picks cell 1.
    int64_t p = n > 0 ? int64_t(cell::series_index(series)) + n - 1 : int64_t(cell::series_index(series)) + n;
    if (n == 0 || p < 0 || p >= buffer_length(cell::series_node(series))) {
        *result = none_value;
        return;
    }
    *result = *cell_at(cell::series_node(series), int32_t(p));
}

// Uses the same indexing as pick. A target that is zero or out of range raises out_of_range with
// the integer that was asked for.
void poke(Cell* series, const Cell* index, const Cell* value, int32_t, Cell* result) {
    int32_t n = cell::type(index) == type_integer ? cell::get_integer(index) : 0;
    int64_t p = n > 0 ? int64_t(cell::series_index(series)) + n - 1 : int64_t(cell::series_index(series)) + n;
    if (n == 0 || p < 0 || p >= buffer_length(cell::series_node(series))) {
        Cell at{};
        cell::make_integer(&at, n);
        errors::raise(err::script::out_of_range, &at);
    }
    gc::Local s(*series);
    gc::Local v(*value);
    ownership::report_change(&s, ownership::action_poke, &v, int32_t(p), 1, [&] {
        // Code run by report_change may shorten the block, so the position is checked against the
        // live length before the write.
        if (p >= buffer_length(cell::series_node(&s))) return;
        Cell* c = cell_at_mut(cell::series_node(&s), int32_t(p));
        if (has_table(&s)) hashtable::remove_key(cell::hash_table(&s), c);
        *c = v;
        if (has_table(&s)) hashtable::put_key(cell::hash_table(&s), cell_at(cell::series_node(&s), int32_t(p)));
    });
    *result = v;
}

// Steps a path through a block. An integer element picks or pokes. Any other element selects the
// value after a matching cell, or sets it.
void eval_path(const PathStep& step, Cell* result) {
    gc::Local parent(*step.parent);
    gc::Local element(*step.element);
    if (cell::type(&element) == type_integer) {
        if (step.value)
            poke(&parent, &element, step.value, 0, result);
        else
            pick(&parent, &element, 0, result);
        return;
    }
    if (!step.value) {
        // A plain word in a non-hash block matches by symbol through select_word. Other elements,
        // and any element of a hash!, go to select as a single value.
        if (cell::type(&element) == type_word && cell::type(&parent) != type_hash) {
            *result = *select_word(&parent, &element, step.case_sensitive);
            return;
        }
        FindOptions options;
        options.only = true;
        options.case_sensitive = step.case_sensitive;
        block_search::select(&parent, &element, options, result);
        return;
    }
    FindOptions options;
    options.case_sensitive = step.case_sensitive;
    gc::Local found(none_value);
    block_search::find(&parent, &element, options, &found);
    // A set needs an existing key. When nothing is found, bad_path_set names the path, or none
    // when the step has no path.
    if (cell::type(&found) == type_none) {
        Cell path = step.path ? *step.path : none_value;
        errors::raise(err::script::bad_path_set, &path, &element);
    }
    // Poking index 2 at the found position replaces the cell after the match. For example, setting
    // key to 5 in [key 1] gives [key 5].
    Cell two{};
    cell::make_integer(&two, 2);
    poke(&found, &two, step.value, 0, result);
}

// ------------------------------------------------------------ registration

void init() {
    // block!'s row, with the series kind named as its parent.
    Row r(type_block, "block!", type_series);
    // copy and take are block!'s own.
    r.inherit(series_slots);
    // append and insert share one handler. The handlers set here replace any that series_slots
    // gave for the same slots.
    r.set<slot_make>(make)
        .set<slot_to>(to)
        .set<slot_form>(form)
        .set<slot_mold>(mold)
        .set<slot_eval_path>(eval_path)
        .set<slot_compare>(compare)
        .set<slot_copy>(copy)
        .set<slot_take>(take)
        .set<slot_swap>(swap)
        .set<slot_trim>(trim)
        .set<slot_append>(block_search::insert)
        .set<slot_insert>(block_search::insert)
        .set<slot_change>(block_search::change)
        .set<slot_find>(block_search::find)
        .set<slot_select>(block_search::select)
        .set<slot_put>(block_search::put)
        .set<slot_sort>(block_search::sort);
    // Registering the row makes these handlers the ones looked up for block!.
    datatype::register_type(r);
}

}  // namespace vum::block_actions
