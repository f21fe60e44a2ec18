/*
 * Stores text as code points in 1-, 2- or 4-byte units and edits it in place by node: appending,
 * inserting, overwriting, splicing, removing, comparing and converting to UTF-8. The append and
 * insert paths pick a unit per code point, widen the buffer through widen_to_unit, make room
 * through reserve, then move and write units. The buffer is re-read after each step that may
 * allocate, because growth can move it. Cell functions read the head index from w1 and the node
 * from w2. rotate_runs shares one heap scratch buffer, which init_scratch makes.
 */
#include "datatypes/string.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/system-throw.h"
#include "base/tracked-heap.h"
#include "datatypes/actions.h"
#include "datatypes/integer.h"
#include "memory/collector.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::string {

namespace {

// Size the rotate_runs scratch buffer returns to after a larger swap, so one big rotation does not
// keep a big buffer.
constexpr int32_t scratch_size = 65536;
uint8_t* scratch = nullptr;
// Current capacity of scratch in bytes; only rotate_runs and init_scratch change it.
int32_t scratch_bytes = 0;

// Bytes a buffer may hold at most, with room for the header and padding.
constexpr int64_t max_bytes = cell::max_series_bytes;

// Raises the runtime's internal no-memory error and does not return, so callers need no path after
// it.
[[noreturn]] void no_memory() { errors::raise(err::internal::no_memory); }

// Makes room for `units` elements from the buffer's head at the buffer's
// current unit: grown to that size, or twice the old size when larger.
SeriesBuffer* reserve(uint32_t node, int64_t units) {
    // Room is measured from head, not tail: a caller asks for the total element count it will
    // hold. Example: unit 2, head 0, size 100, 60 units gives 120 bytes, so it grows to max(120,
    // 200) = 200, or to exactly 120 if 200 passes the limit.
    SeriesBuffer* b = nodes::buffer(node);
    int64_t bytes = units * b->unit();
    if (bytes > max_bytes) no_memory();
    if (int64_t(b->head) + bytes <= int64_t(b->size)) return b;
    int64_t grown = std::max<int64_t>(bytes, 2 * int64_t(b->size));
    if (grown > max_bytes) grown = bytes;
    return memory::expand_copy(node, int32_t(grown));
}

}  // namespace

// A string cell over a fresh unit-1 buffer, with head index 0.
Cell make_cell(int32_t room) { return {type_string, 0, make(room), 0}; }

Cell from_utf8(const char* text) {
    // The whole NUL-terminated text is loaded into a new series.
    uint32_t node = unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(text), int32_t(std::strlen(text)));
    return {type_string, 0, node, 0};
}

uint32_t unit_of(uint32_t node) {
    uint32_t unit = nodes::buffer(node)->unit();
    // Any other unit means the buffer is not a text buffer, so the process ends instead of
    // misreading its bytes.
    if (unit != 1 && unit != 2 && unit != 4) sys::terminate(101, sys::caller_address());
    return unit;
}

SeriesBuffer* widen_to_unit(uint32_t node, uint32_t unit) {
    // Only widens. A wider buffer asked for a narrower unit is returned as it is.
    if (unit > unit_of(node)) return unicode::widen_to(node, unit);
    return nodes::buffer(node);
}

void append_char(uint32_t node, uint32_t cp) {
    uint32_t unit = unit_of(node);
    // Appending uses the append rule, so a code point such as 0xE9 widens a unit-1 buffer to 2,
    // even though writing at an index would keep it in one byte.
    if (append_unit(cp) > unit) unit = widen_to_unit(node, append_unit(cp))->unit();
    // The tail is grown by one unit, and the code point is written at element 0 of that new slot.
    uint8_t* at = series::alloc_tail_bytes(node, int32_t(unit));
    unicode::put_unit(at, unit, 0, cp);
}

void append_ascii(uint32_t node, const char* text) {
    int32_t n = int32_t(std::strlen(text));
    SeriesBuffer* b = nodes::buffer(node);
    if (b->unit() == 1) {
        // On the byte-wide path the bytes go over raw, with no widening check.
        std::string copy(text, size_t(n));  // the text may lie in a series that growing moves
        std::memcpy(series::alloc_tail_bytes(node, n), copy.data(), size_t(n));
        return;
    }
    // Wider buffers take each byte as a code point 0–255 through append_char.
    for (int32_t i = 0; i < n; i++) append_char(node, uint8_t(text[i]));
}

int32_t append_decimal(uint32_t node, int32_t n) {
    SeriesBuffer* b = nodes::buffer(node);
    // The test uses the worst-case digit count, so the in-place write needs no exact size first.
    if (b->unit() == 1 && b->tail + uint32_t(integer_type::max_decimal_size) <= b->size) {
        // The usual case: byte-wide text with room for any integer.
        uint32_t before = b->tail;
        append_digits_in_place(b, n);
        return int32_t(b->tail - before);
    }
    int32_t size = integer_type::decimal_size(n);
    // reserve counts from head, so the new total is the current count plus the digits.
    b = reserve(node, int64_t(b->count()) + size);
    uint32_t unit = b->unit();
    if (unit == 1) {
        integer_type::write_decimal(n, reinterpret_cast<char*>(b->tail_ptr()));
    } else {
        // The digits are formed as bytes first, then spread into the wider units one by one.
        char digits[integer_type::max_decimal_size];
        integer_type::write_decimal(n, digits);
        for (int32_t i = 0; i < size; i++) unicode::put_unit(b->tail_ptr(), unit, uint32_t(i), uint8_t(digits[i]));
    }
    b->tail += uint32_t(size) * unit;
    return size;
}

void append_digits_in_place(SeriesBuffer* b, int32_t n) {
    // write_decimal's return value is taken as the byte count advanced. The caller must have
    // checked room and unit 1.
    b->tail += uint32_t(integer_type::write_decimal(n, reinterpret_cast<char*>(b->tail_ptr())));
}

bool append_byte_text(uint32_t tn, uint32_t sn, int32_t from, int32_t* added) {
    // Copying a buffer onto itself would read bytes the growth moves, so it is left to the general
    // splice.
    if (tn == sn) return false;
    SeriesBuffer* source = nodes::buffer(sn);
    SeriesBuffer* b = nodes::buffer(tn);
    if (source->unit() != 1 || b->unit() != 1) return false;
    int32_t count = int32_t(source->tail - source->head);
    // A from past the end yields n = 0, and the call still returns true with *added 0.
    from = std::clamp(from, 0, count);
    int32_t n = count - from;
    if (b->tail + uint32_t(n) > b->size) {
        b = reserve(tn, int64_t(b->tail - b->head) + n);
        source = nodes::buffer(sn);  // the growth may have moved it
    }
    copy_run(b->tail_ptr(), source->head_ptr() + from, uint32_t(n));
    b->tail += uint32_t(n);
    *added = n;
    return true;
}

// The limit drops by the byte length of the text, even when a wider buffer stores more bytes.
void put_text(uint32_t buffer, const char* text, int32_t* limit) {
    append_ascii(buffer, text);
    *limit -= int32_t(std::strlen(text));
}

void put_char(uint32_t buffer, uint32_t c, int32_t* limit) {
    append_char(buffer, c);
    (*limit)--;
}

void put_indent(uint32_t buffer, int32_t levels, int32_t* limit) {
    // Each level costs four against the limit.
    for (int32_t k = 0; k < levels; k++) put_text(buffer, "    ", limit);
}

void append_utf8(uint32_t node, const char* text, int32_t length) {
    // The text may lie in a series that appending moves: decode from a copy.
    std::string copy(text, size_t(length));
    const auto* p = reinterpret_cast<const uint8_t*>(copy.data());
    const uint8_t* end = p + copy.size();
    while (p < end) {
        int32_t cp;
        p = unicode::decode_utf8_char(p, end, &cp);
        // A sequence the decoder rejects (cp < 0) becomes U+FFFD rather than stopping the append.
        append_char(node, cp < 0 ? 0xFFFD : uint32_t(cp));
    }
}

void append_string(uint32_t node, const Cell* s) {
    Cell target = {type_string, 0, node, 0};
    // Goes through concat, so a string appended to its own node is copied out first.
    concat(&target, s, -1, 0, concat_append);
}

int32_t put_limited(uint32_t node, const char* text, const Cell* arg, int32_t limit) {
    for (const char* p = text; *p; p++) {
        // With arg null the whole text is written and the returned limit may go negative.
        if (limit_used(arg, limit)) break;
        append_char(node, uint8_t(*p));
        limit--;
    }
    return limit;
}

int32_t length(uint32_t node) { return int32_t(nodes::buffer(node)->count()); }

uint32_t char_at(uint32_t node, int32_t i) {
    SeriesBuffer* b = nodes::buffer(node);
    // No bounds check: i must be below length(node).
    return unicode::get_unit(b->head_ptr(), b->unit(), uint32_t(i));
}

void cut(uint32_t node, int32_t characters) {
    SeriesBuffer* b = nodes::buffer(node);
    // Only shortens: a count at or past the length leaves the tail alone, and a negative count
    // empties the text.
    if (characters < 0) characters = 0;
    if (uint32_t(characters) < b->count()) b->tail = b->head + uint32_t(characters) * b->unit();
}

namespace {

// Only the C++ string allocates here, never the heap: the buffer stays put.
// ASCII runs of a byte-wide text go over whole; taken a character at a time,
// the repetition tests' 100 MB strings took near a tenth of their run.
std::string utf8_from(uint32_t node, int32_t from) {
    std::string out;
    SeriesBuffer* b = nodes::buffer(node);
    const uint8_t* data = b->head_ptr();
    uint32_t unit = b->unit();
    auto n = int32_t(b->count());
    if (from < 0) from = 0;
    if (from >= n) return out;
    // n - from bytes is a lower bound: characters of 128 and up take more than one UTF-8 byte.
    out.reserve(size_t(n - from));
    int32_t i = from;
    while (i < n) {
        if (unit == 1) {
            int32_t run = i;
            while (run < n && data[run] < 0x80) run++;
            out.append(reinterpret_cast<const char*>(data + i), size_t(run - i));
            i = run;
            if (i == n) break;
        }
        char buf[4];
        // Reached for every character of a wider buffer, and for a unit-1 byte of 128 or more,
        // which is encoded as that code point (two UTF-8 bytes).
        out.append(buf, size_t(unicode::encode_utf8_char(unicode::get_unit(data, unit, uint32_t(i)), buf)));
        i++;
    }
    return out;
}

}  // namespace

std::string node_to_utf8(uint32_t node) { return utf8_from(node, 0); }

// Reads from the cell's head index to the end of the buffer.
std::string to_utf8(const Cell* s) { return utf8_from(s->w2, int32_t(s->w1)); }

// ---- Kinds ----


bool is_string_kind(uint8_t t) { return is_any_string_type(t) || t == type_binary; }

// ---- Primitives ----

SeriesBuffer* poke_char(uint32_t node, int32_t index, uint32_t cp) {
    // The write rule keeps Latin-1 in one byte here, unlike appending. index must already lie
    // below the tail.
    SeriesBuffer* b = widen_to_unit(node, write_unit(cp));
    unicode::put_unit(b->head_ptr(), b->unit(), uint32_t(index), cp);
    return b;
}

void put_char_at(uint32_t node, int32_t index, uint32_t cp) {
    // Negative indexes write nothing.
    if (index < 0) return;
    widen_to_unit(node, write_unit(cp));
    int32_t n = length(node);
    // Example: length 3, index 5: elements 3 and 4 become spaces and the tail moves to 6 units,
    // then the code point lands at 5.
    if (index >= n) {
        SeriesBuffer* b = reserve(node, int64_t(index) + 1);
        uint32_t unit = b->unit();
        // Whatever lay between the old tail and the index is undefined:
        // spaces keep the text printable.
        for (int32_t i = n; i < index; i++) unicode::put_unit(b->head_ptr(), unit, uint32_t(i), ' ');
        b->tail = b->head + uint32_t(index + 1) * unit;
    }
    poke_char(node, index, cp);
}

void insert_char_at(uint32_t node, int32_t index, uint32_t cp) {
    // Widening comes before reserve, so the room is reckoned in the final unit.
    widen_to_unit(node, write_unit(cp));
    int32_t n = length(node);
    index = std::clamp(index, 0, n);
    SeriesBuffer* b = reserve(node, int64_t(n) + 1);
    uint32_t unit = b->unit();
    uint8_t* at = b->head_ptr() + size_t(index) * unit;
    // memmove because the source and destination overlap by all but one unit.
    std::memmove(at + unit, at, size_t(n - index) * unit);
    unicode::put_unit(at, unit, 0, cp);
    b->tail += unit;
}

void insert_ascii(uint32_t node, int32_t index, const char* text, int32_t n) {
    if (n <= 0) return;
    SeriesBuffer* tail = nodes::buffer(node);
    int32_t length = int32_t(tail->count());
    // Appending at or past the tail of a unit-1 buffer with room skips clamping, reserve and the
    // move.
    if (index >= length && tail->unit() == 1 && tail->tail + uint32_t(n) <= tail->size) {
        // The usual case, appending to a byte-wide text with room left.
        uint8_t* at = tail->tail_ptr();
        for (int32_t i = 0; i < n; i++) at[i] = uint8_t(text[i]);
        tail->tail += uint32_t(n);
        return;
    }
    index = std::clamp(index, 0, length);
    SeriesBuffer* b = reserve(node, int64_t(length) + n);
    uint32_t unit = b->unit();
    uint8_t* at = b->head_ptr() + size_t(index) * unit;
    // Opens a gap of n units; nothing moves when inserting at the tail.
    if (index < length) std::memmove(at + size_t(n) * unit, at, size_t(length - index) * unit);
    if (unit == 1) {
        std::memcpy(at, text, size_t(n));
    } else {
        for (int32_t i = 0; i < n; i++) unicode::put_unit(at, unit, uint32_t(i), uint8_t(text[i]));
    }
    b->tail += uint32_t(n) * unit;
}

void insert_utf8_at(uint32_t node, int32_t index, const char* text, int32_t length_in_bytes) {
    // Decoded first: the text may lie in a series the growth below moves.
    std::vector<uint32_t> code_points;
    code_points.reserve(size_t(std::max(length_in_bytes, 0)));
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + std::max(length_in_bytes, 0);
    uint32_t unit = 1;
    while (p < end) {
        int32_t cp;
        p = unicode::decode_utf8_char(p, end, &cp);
        code_points.push_back(cp < 0 ? 0xFFFD : uint32_t(cp));
        // The buffer's unit is chosen by the widest code point under the append rule before
        // anything is written.
        unit = std::max(unit, append_unit(code_points.back()));
    }
    // Empty or negative lengths change nothing, not even the unit.
    if (code_points.empty()) return;
    widen_to_unit(node, unit);
    auto n = int32_t(code_points.size());
    int32_t count = length(node);
    index = std::clamp(index, 0, count);
    SeriesBuffer* b = reserve(node, int64_t(count) + n);
    unit = b->unit();
    uint8_t* at = b->head_ptr() + size_t(index) * unit;
    // Everything from index to the old tail moves up n units. With index == count the move is zero
    // bytes.
    std::memmove(at + size_t(n) * unit, at, size_t(count - index) * unit);
    for (int32_t i = 0; i < n; i++) unicode::put_unit(at, unit, uint32_t(i), code_points[size_t(i)]);
    b->tail += uint32_t(n) * unit;
}

void remove_at(uint32_t node, int32_t index, int32_t n) {
    SeriesBuffer* b = nodes::buffer(node);
    int32_t len = int32_t(b->count());
    // An index outside the text or a count of zero or less does nothing.
    if (index < 0 || index >= len || n <= 0) return;
    // Clipped so at most the units up to the tail are removed.
    n = std::min(n, len - index);
    uint32_t unit = b->unit();
    uint8_t* at = b->head_ptr() + size_t(index) * unit;
    std::memmove(at, at + size_t(n) * unit, size_t(len - index - n) * unit);
    b->tail -= uint32_t(n) * unit;
}

void append_bytes(uint32_t node, const uint8_t* bytes, int32_t n) {
    std::vector<uint8_t> copy(bytes, bytes + n);  // the bytes may lie in a series
    // Each byte is appended as code point 0–255 under the append rule, so bytes of 128 and up
    // widen the buffer to unit 2.
    for (uint8_t byte : copy) append_char(node, byte);
}

// ---- Cells ----

Cell* make_at(Cell* c, int32_t size, uint32_t unit) {
    // Any unit other than 1, 2 or 4 falls back to 1.
    if (unit != 1 && unit != 2 && unit != 4) unit = 1;
    uint32_t node = memory::alloc_units(std::max(size, 1), int32_t(unit));
    return cell::make_series(c, type_string, node, 0);
}

int32_t clip_head(Cell* s) {
    int32_t n = length(s->w2);
    // Changes the cell itself, so later reads through it see the clipped index.
    if (int32_t(s->w1) > n) s->w1 = uint32_t(n);
    return int32_t(s->w1);
}

int32_t length_from_head(const Cell* s) { return std::max(0, length(s->w2) - int32_t(s->w1)); }

bool at_tail(const Cell* s) { return int32_t(s->w1) >= length(s->w2); }

int32_t find_char(const Cell* s, uint32_t cp) {
    int32_t n = length(s->w2);
    for (int32_t i = int32_t(s->w1); i < n; i++)
        if (char_at(s->w2, i) == cp) return i - int32_t(s->w1);
    return -1;
}

bool find_char_skip(const Cell* s, uint32_t cp, int32_t skip, bool case_sensitive) {
    // A skip below 1 becomes 1, so the scan always advances.
    if (skip < 1) skip = 1;
    int32_t n = length(s->w2);
    uint32_t wanted = case_sensitive ? cp : fold(cp);
    // 64-bit, so a skip near 2^31 cannot overflow past the end.
    for (int64_t i = s->w1; i < n; i += skip) {
        uint32_t c = char_at(s->w2, int32_t(i));
        if ((case_sensitive ? c : fold(c)) == wanted) return true;
    }
    return false;
}

bool starts_with_ascii(const Cell* s, const char* text) {
    int32_t n = length(s->w2);
    int32_t i = int32_t(s->w1);
    for (const char* p = text; *p; p++, i++)
        if (i >= n || char_at(s->w2, i) != uint8_t(*p)) return false;
    return true;
}

bool tag_delimited(const Cell* s) {
    int32_t n = length(s->w2);
    int32_t i = int32_t(s->w1);
    // Needs two characters from the head, '<' at the head and '>' as the buffer's last character.
    return n - i >= 2 && char_at(s->w2, i) == '<' && char_at(s->w2, n - 1) == '>';
}

bool match_at(const Cell* s, const Cell* value, bool case_sensitive) {
    // Folding applies to both sides, so case-insensitive matching works in either direction.
    auto same = [&](uint32_t a, uint32_t b) { return case_sensitive ? a == b : fold(a) == fold(b); };
    int32_t i = int32_t(s->w1);
    int32_t n = length(s->w2);
    uint8_t t = cell::type(value);
    if (t == type_char) return i < n && same(char_at(s->w2, i), value->w2);
    if (!is_any_string_type(t)) return false;
    std::vector<uint32_t> wanted;
    // A tag is matched with its brackets: tag "b" is sought as "<b>".
    if (t == type_tag) wanted.push_back('<');
    for (int32_t j = int32_t(value->w1); j < length(value->w2); j++) wanted.push_back(char_at(value->w2, j));
    if (t == type_tag) wanted.push_back('>');
    // 64-bit so the size comparison stays exact whatever the length.
    if (int64_t(n) - i < int64_t(wanted.size())) return false;
    for (size_t k = 0; k < wanted.size(); k++)
        if (!same(char_at(s->w2, i + int32_t(k)), wanted[k])) return false;
    return true;
}

void copy_units(uint32_t target, int32_t to, uint32_t source, int32_t from, int32_t count) {
    SeriesBuffer* t = nodes::buffer(target);
    SeriesBuffer* s = nodes::buffer(source);
    uint32_t tu = t->unit(), su = s->unit();
    if (tu == su) {
        // memmove tolerates a source and target that are the same buffer and overlap.
        std::memmove(t->head_ptr() + size_t(to) * tu, s->head_ptr() + size_t(from) * su, size_t(count) * tu);
        return;
    }
    // Converting copies never share a buffer: units differ.
    for (int32_t i = 0; i < count; i++)
        unicode::put_unit(t->head_ptr(), tu, uint32_t(to + i), unicode::get_unit(s->head_ptr(), su, uint32_t(from + i)));
}

void concat(const Cell* target, const Cell* source, int32_t limit, int32_t offset, ConcatKind kind) {
    uint32_t tn = target->w2;
    uint32_t sn = source->w2;
    // Both node numbers are registered with the collector while the allocations below run.
    gc::ProtectNode keep_t(&tn);
    gc::ProtectNode keep_s(&sn);
    // A head index past the tail copies nothing.
    int32_t from = std::min<int32_t>(int32_t(source->w1), length(sn));
    int32_t count = length(sn) - from;
    if (limit >= 0 && limit < count) count = limit;
    if (count <= 0) return;
    // A text spliced into its own buffer is copied out first: the move
    // that opens the gap would shift it.
    if (tn == sn) {
        // After copy_part the source is a separate node starting at element 0.
        sn = series::copy_part(sn, from, count);
        from = 0;
    }
    widen_to_unit(tn, unit_of(sn));
    int32_t n = length(tn);
    int32_t at = kind == concat_append ? n : std::clamp(offset, 0, n);
    // Overwrite may run past the old tail. Example: length 5, offset 3, 4 code points gives end
    // max(5, 7) = 7.
    int64_t end = kind == concat_insert ? int64_t(n) + count : std::max<int64_t>(n, int64_t(at) + count);
    SeriesBuffer* b = reserve(tn, end);
    uint32_t unit = b->unit();
    if (kind == concat_insert)
        std::memmove(b->head_ptr() + size_t(at + count) * unit, b->head_ptr() + size_t(at) * unit, size_t(n - at) * unit);
    copy_units(tn, at, sn, from, count);
    // Re-read after copy_units, to write the tail through a current pointer.
    b = nodes::buffer(tn);
    b->tail = b->head + uint32_t(end) * unit;
}

void splice(uint32_t tn, int32_t at, int32_t replace, uint32_t sn, int32_t from, int32_t count, uint32_t cp,
            int64_t times) {
    gc::ProtectNode keep_t(&tn);
    gc::ProtectNode keep_s(&sn);
    if (count < 0) count = 0;
    if (times < 0) times = 0;
    int64_t n = length(tn);
    at = int32_t(std::clamp<int64_t>(at, 0, n));
    // replace is clipped so it never reaches past the tail from at.
    replace = int32_t(std::clamp<int64_t>(replace, 0, n - at));
    int64_t added = int64_t(count) * times;
    uint32_t need = sn ? unit_of(sn) : append_unit(cp);
    int64_t new_length = n - replace + added;
    // The size is checked in the wider of the two units before any change, so a raise leaves the
    // target untouched.
    if (new_length * std::max(need, unit_of(tn)) > max_bytes) no_memory();
    if (added == 0 && replace == 0) return;
    // A self-splice copies the run out first, because the move below would shift it.
    if (sn && sn == tn && added > 0) {
        sn = series::copy_part(sn, from, count);
        from = 0;
    }
    widen_to_unit(tn, need);
    SeriesBuffer* b = reserve(tn, std::max(n, new_length));
    uint32_t unit = b->unit();
    uint8_t* base = b->head_ptr();
    // Shifts the text after the replaced part to its new place, up or down by added - replace
    // units.
    std::memmove(base + size_t(at + added) * unit, base + size_t(at + replace) * unit, size_t(n - at - replace) * unit);
    if (added > 0) {
        if (sn) {
            copy_units(tn, at, sn, from, count);
        } else {
            unicode::put_unit(base, unit, uint32_t(at), cp);
        }
        // Repeats by doubling the run already written.
        b = nodes::buffer(tn);
        base = b->head_ptr() + size_t(at) * unit;
        // Example: count 2, times 5 gives total 10. Copies double what is written: 2, 4, 8, then 2
        // more to reach 10. For a single cp, done starts at 1 and total is times.
        int64_t done = sn ? count : 1;
        int64_t total = sn ? added : times;
        while (done < total) {
            int64_t k = std::min(done, total - done);
            std::memcpy(base + size_t(done) * unit, base, size_t(k) * unit);
            done += k;
        }
    }
    // The tail is set from the final length, which may be shorter than the old one when replace
    // exceeds added.
    b->tail = b->head + uint32_t(new_length) * unit;
}

void rotate_runs(uint8_t* p, int32_t a, int32_t b) {
    if (a <= 0 || b <= 0) return;
    // Scratch is created lazily here as well as at registration.
    if (!scratch) init_scratch();
    // Only the smaller run is saved, and the larger one slides with memmove.
    int32_t small = std::min(a, b);
    if (small > scratch_bytes) {
        scratch = static_cast<uint8_t*>(heap::realloc(scratch, small));
        scratch_bytes = small;
    }
    // Example: a = 3, b = 5: the 3 bytes are saved, the 5 slide to p, and the 3 go to p + 5.
    if (a <= b) {
        std::memcpy(scratch, p, size_t(a));
        std::memmove(p, p + a, size_t(b));
        std::memcpy(p + b, scratch, size_t(a));
    } else {
        std::memcpy(scratch, p + a, size_t(b));
        std::memmove(p + b, p, size_t(a));
        std::memcpy(p, scratch, size_t(b));
    }
    // A buffer grown past the default is shrunk back after use.
    if (scratch_bytes > scratch_size) {
        scratch = static_cast<uint8_t*>(heap::realloc(scratch, scratch_size));
        scratch_bytes = scratch_size;
    }
}

void init_scratch() {
    // Safe to call again: an existing buffer is kept.
    if (scratch) return;
    scratch = static_cast<uint8_t*>(heap::alloc(scratch_size));
    scratch_bytes = scratch_size;
}

// For ASCII the unsigned subtraction wraps below 'A', so only 'A'..'Z' pass the < 26 test and gain
// 32. Everything else goes to case_map.
uint32_t fold(uint32_t cp) { return cp < 0x80 ? (cp - 'A' < 26u ? cp + 32 : cp) : case_map::map_char(cp, 0); }

namespace {

// Units of a buffer by index.
inline uint32_t unit_at(const uint8_t* p, uint32_t unit, int32_t i) {
    switch (unit) {
        case 1: return p[i];
        case 2: return reinterpret_cast<const uint16_t*>(p)[i];
        // Unit 4 and anything else is read as 32-bit.
        default: return reinterpret_cast<const uint32_t*>(p)[i];
    }
}

// How many of the n units at p and q are alike, byte for byte, from the
// first: compared a block at a time while they are.
int32_t common_prefix(const uint8_t* p, const uint8_t* q, int32_t n, uint32_t unit) {
    constexpr int32_t block = 256;
    // Example: unit 2 gives 128 units per 256-byte block. The unit-by-unit loop then finds the
    // exact first difference.
    const int32_t per_block = block / int32_t(unit);
    int32_t i = 0;
    while (n - i >= per_block && std::memcmp(p + size_t(i) * unit, q + size_t(i) * unit, block) == 0) i += per_block;
    while (i < n && std::memcmp(p + size_t(i) * unit, q + size_t(i) * unit, unit) == 0) i++;
    return i;
}

}  // namespace

int32_t compare_strings(const Cell* a, const Cell* b, int32_t op, bool match) {
    using namespace actions;
    // These operators need equal lengths, which allows the early length test below.
    bool equality = op == op_equal || op == op_not_equal || op == op_strict_equal || op == op_find;
    // op_same asks for the same node, the same head and the same type.
    if (op == op_same) return a->w2 == b->w2 && a->w1 == b->w1 && cell::type(a) == cell::type(b) ? 0 : 1;
    if (a->w2 == b->w2 && a->w1 == b->w1 && equality) return 0;
    // Word kinds compare their names.
    auto text = [](const Cell* c, std::vector<uint32_t>& out) {
        uint8_t t = cell::type(c);
        // Word kinds are compared by their symbol text, decoded to code points.
        if (is_bindable_word_type(t)) {
            std::string name = symbols::text(int32_t(c->w2));
            const auto* p = reinterpret_cast<const uint8_t*>(name.data());
            const uint8_t* end = p + name.size();
            while (p < end) {
                int32_t cp;
                p = unicode::decode_utf8_char(p, end, &cp);
                out.push_back(cp < 0 ? 0xFFFD : uint32_t(cp));
            }
            return true;
        }
        return false;
    };
    std::vector<uint32_t> wa, wb;
    bool words_a = text(a, wa), words_b = text(b, wb);
    auto len = [](const Cell* c, bool word, const std::vector<uint32_t>& w) {
        return word ? int32_t(w.size()) : length_from_head(c);
    };
    auto at = [](const Cell* c, bool word, const std::vector<uint32_t>& w, int32_t i) {
        return word ? w[size_t(i)] : char_at(c->w2, int32_t(c->w1) + i);
    };
    int32_t la = len(a, words_a, wa), lb = len(b, words_b, wb);
    if (match) {
        // In match mode an empty second value returns 0, or 1 for op_find. A first value shorter
        // than the second cannot match, and only lb characters are compared.
        if (lb == 0) return op == op_find ? 1 : 0;
        if (la < lb) return -1;
        la = lb;
    } else if (equality && la != lb) {
        return la < lb ? -1 : 1;
    }
    // Every operator except strict equality and case-sensitive sorting compares folded characters.
    bool folded = op != op_strict_equal && op != op_case_sort;
    int32_t n = std::min(la, lb);
    int32_t i = 0;
    if (!words_a && !words_b && n > 0) {
        const SeriesBuffer* ba = nodes::buffer(a->w2);
        const SeriesBuffer* bb = nodes::buffer(b->w2);
        if (ba->unit() == bb->unit()) {
            // Same units: the runs alike unit for unit are passed over at
            // memory speed; only where they differ is a character read
            // (and folded).
            const uint32_t unit = ba->unit() ? ba->unit() : 1;
            const uint8_t* pa = ba->data() + ba->head + size_t(a->w1) * unit;
            const uint8_t* pb = bb->data() + bb->head + size_t(b->w1) * unit;
            for (;;) {
                i += common_prefix(pa + size_t(i) * unit, pb + size_t(i) * unit, n - i, unit);
                if (i >= n) break;
                uint32_t x = unit_at(pa, unit, i), y = unit_at(pb, unit, i);
                if (folded) {
                    x = fold(x);
                    y = fold(y);
                }
                // The first unequal character after folding decides the order by code point.
                if (x != y) return x < y ? -1 : 1;
                i++;
                if (folded && unit == 1) {
                    // Text that differs in letter case: byte by byte,
                    // ASCII folded in place, until a wider character
                    // differs (which the steps above fold).
                    for (; i < n; i++) {
                        uint32_t p = pa[i], q = pb[i];
                        if (p == q) continue;
                        // A byte of 128 or more leaves this loop for the general step, which folds
                        // through case_map.
                        if ((p | q) >= 0x80) break;
                        p = p - 'A' < 26u ? p + 32 : p;
                        q = q - 'A' < 26u ? q + 32 : q;
                        if (p != q) return p < q ? -1 : 1;
                    }
                    if (i >= n) break;
                }
            }
        }
    }
    // Word values and mixed units come here, as does whatever the fast path left.
    for (; i < n; i++) {
        uint32_t x = at(a, words_a, wa, i), y = at(b, words_b, wb, i);
        if (folded) {
            x = fold(x);
            y = fold(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    // When one value is a prefix of the other, the shorter sorts first.
    return la == lb ? 0 : la < lb ? -1 : 1;
}

Cell* push_copy(const Cell* s) {
    // A local copy of the cell is kept for the collector, so the allocations below cannot lose the
    // source.
    gc::Local source(*s);
    int32_t from = std::min<int32_t>(int32_t(source.w1), length(source.w2));
    // The copy starts at the clipped head, so the new value's head index is 0 and it keeps the
    // source's type.
    uint32_t node = series::copy_part(source.w2, from, length(source.w2) - from);
    Cell* c = stack::push_cell();
    return cell::make_series(c, cell::type(&source), node, 0);
}

// ---- Whitespace ----

bool is_horizontal_space(uint32_t cp) {
    switch (cp) {
        case 9: case 32: case 133: case 160: case 5760: case 6158: case 8232: case 8233: case 8239: case 8287:
        case 12288:
            return true;
        default:
            // Besides the listed code points, 8192 through 8202 inclusive count.
            return cp >= 8192 && cp <= 8202;
    }
}

// Adds every code point from 1 to 32 to the horizontal set; 0 is not space.
bool is_space(uint32_t cp) { return (cp >= 1 && cp <= 32) || is_horizontal_space(cp); }

}  // namespace vum::string
