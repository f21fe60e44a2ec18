/*
 * Implements string!'s action handlers, which file!, url!, tag!, email! and ref! share. Append,
 * insert and change turn the value into a Run, which is either a node range or one code point.
 * They splice that run into the text between two ownership reports, one before the edit and one
 * after. Find, select and path evaluation share search, which turns the sought value into a Needle
 * of units or a bitset and tests each candidate position. Sort reorders fixed-width records in
 * place, and trim rebuilds the kept units and compacts them back from the head. Most handlers
 * first copy their arguments into gc::Local cells, because forming or raising may collect.
 */
#include "datatypes/string-type.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/char.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/series-ranges.h"
#include "datatypes/series.h"
#include "datatypes/string-text.h"
#include "datatypes/string.h"
#include "datatypes/text-literals.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/memory-manager.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/refinement-args.h"
#include "memory/series.h"
#include "memory/sort.h"
#include "memory/symbols.h"
#include "memory/unicode.h"

namespace vum::string {

namespace {

using namespace actions;
using ownership::Action;
using refinement_args::bad_refinement;
using refinement_args::integer_refinement;
using refinement_args::part_of;

// The none! value that find and select return when nothing matches. eval_path also uses it as the
// path when a step carries none.
const Cell none = {type_none, 0, 0, 0};


// The change reports: the second only when the first found an owner.
bool report(const Cell* series, Action action, const Cell* value, int64_t index, int64_t count) {
    // Index and count are narrowed to 32 bits, so callers must keep them within that range. The
    // result must be passed on to reported after the edit.
    return ownership::check(series, ownership::action_word(action), value, int32_t(index), int32_t(count));
}
void reported(const Cell* series, Action action, bool owned, int64_t index, int64_t count) {
    // Carries only the range, as it stands after the edit. For example, change passes the count it
    // wrote rather than the count it replaced.
    if (owned) ownership::check(series, ownership::past_word(action), nullptr, int32_t(index), int32_t(count));
}

// The code points of a word's name.
void name_of(const Cell* word, std::vector<uint32_t>& out) {
    std::string name = symbols::text(int32_t(word->w2));
    const auto* p = reinterpret_cast<const uint8_t*>(name.data());
    const uint8_t* end = p + name.size();
    while (p < end) {
        int32_t cp;
        // A negative code point from the decoder is stored as U+FFFD, so each decoded character
        // still yields one unit.
        p = unicode::decode_utf8_char(p, end, &cp);
        out.push_back(cp < 0 ? 0xFFFD : uint32_t(cp));
    }
}

// Appends each unit from the cell's index to the tail. An index at or past the tail appends
// nothing, because the loop starts at or beyond n.
void units_of(const Cell* s, std::vector<uint32_t>& out) {
    int32_t n = length(s->w2);
    for (int32_t i = int32_t(s->w1); i < n; i++) out.push_back(char_at(s->w2, i));
}

// The text a value contributes to append, insert and change, as a string
// node (the value's own for text kinds) with the first element and count,
// or one code point. Formed text is cut to the part count here.
struct Run {
    Cell holder;  // keeps a formed text alive while protected by the caller
    // Zero when the run is the single code point in cp. Otherwise it is the node whose units
    // from..from+count are copied.
    uint32_t node;
    int32_t from;
    // For a char this is 0 or 1. The splice repeats the whole run dup times.
    int32_t count;
    // Read only when node is 0.
    uint32_t cp;
};

// The part limit is taken relative to the value for texts and as an integer otherwise, and a
// negative limit becomes 0. For example, appending 12345 with part 3 forms the digits into a fresh
// node, and cut keeps 3 of them, so count is 3.
void run_of(const Cell* value, const Cell* part, Run& run) {
    uint8_t t = cell::type(value);
    int64_t limit = -1;
    if (part) {
        if (is_any_string_type(t) && t != type_tag) limit = std::max<int64_t>(0, part_of(value, part));
        else limit = std::max<int64_t>(0, integer_refinement("part", part));
    }
    if (t == type_char) {
        // A code point above the Unicode maximum raises before anything is written.
        if (value->w2 > 0x10FFFF) errors::raise_out_of_range(value);
        run.node = 0;
        run.count = limit == 0 ? 0 : 1;
        run.cp = value->w2;
        return;
    }
    if (is_any_string_type(t) && t != type_tag) {
        run.node = value->w2;
        // The value's index is clamped to its length, so a text positioned past its tail gives a
        // count of 0, not a negative one.
        run.from = std::min<int32_t>(int32_t(value->w1), length(value->w2));
        run.count = length(value->w2) - run.from;
        if (limit >= 0 && limit < run.count) run.count = int32_t(limit);
        return;
    }
    // Every other kind is formed into a fresh node. holder keeps that node, so the caller's
    // gc::Protect covers it until the splice.
    run.holder = make_cell(16);
    uint32_t node = run.holder.w2;
    if (t == type_tag) {
        append_char(node, '<');
        append_string(node, value);
        append_char(node, '>');
    } else if (is_any_list_type(t)) {
        gc::Local b(*value);
        // The buffer and its count are fetched again on each pass, not held across call_form.
        for (int32_t i = int32_t(b.w1); i < int32_t(nodes::buffer(b.w2)->count()); i++) {
            gc::Local element(reinterpret_cast<const Cell*>(nodes::buffer(b.w2)->head_ptr())[i]);
            call_form(&element, node, false, -1);
        }
    } else {
        // The limit is passed to the form so it can stop early, capped at the int32 maximum.
        call_form(value, node, limit >= 0, int32_t(std::min<int64_t>(limit, 0x7FFFFFFF)));
    }
    // The cut applies to every limited case, including lists, whose elements were formed in full.
    if (limit >= 0) cut(node, int32_t(limit));
    run.node = node;
    run.from = 0;
    run.count = length(node);
}

// With no dup there is one copy. A negative dup becomes 0, so nothing is spliced in, but the
// reports still run.
int64_t dup_count(const Cell* dup) {
    if (!dup) return 1;
    return std::max<int64_t>(0, integer_refinement("dup", dup));
}

// ---- find ----

struct Needle {
    // The units to match, in order, in the searched series' own elements: bytes for a binary, code
    // points for other texts.
    std::vector<uint32_t> units;
    bool matches_nothing = false;  // a number no byte equals
    uint32_t bitset = 0;  // node of a bitset! value
    // Read only for code points past the stored bits.
    bool bitset_complemented = false;
};

// Bits run from the most significant bit of each byte. For example, code point 9 tests byte 9>>3 =
// 1 with mask 0x80>>1 = 0x40. Code points past the stored bytes answer the complemented flag, and
// bits in range are returned as stored.
bool in_bitset(const Needle& n, uint32_t cp) {
    SeriesBuffer* b = nodes::buffer(n.bitset);
    uint32_t bytes = b->tail - b->head;
    if (uint64_t(cp) >= uint64_t(bytes) * 8) return n.bitset_complemented;
    return (b->head_ptr()[cp >> 3] & (0x80u >> (cp & 7))) != 0;
}

// The value is put into the searched series' terms: UTF-8 bytes when searching a binary, code
// points otherwise.
void needle_of(const Cell* series, const Cell* value, Needle& needle) {
    uint8_t st = cell::type(series), t = cell::type(value);
    bool bytes = st == type_binary;
    if (t == type_char && bytes) {
        // A char in a binary is its UTF-8 bytes, as append writes it.
        char utf8[4];
        int n = unicode::encode_utf8_char(value->w2, utf8);
        for (int i = 0; i < n; i++) needle.units.push_back(uint8_t(utf8[i]));
    } else if (t == type_char) {
        needle.units.push_back(value->w2);
    } else if (t == type_bitset) {
        needle.bitset = value->w2;
        needle.bitset_complemented = (nodes::buffer(value->w2)->flags & series_flags::complemented) != 0;
    } else if (is_bindable_word_type(t)) {
        // A word is matched by its spelling.
        name_of(value, needle.units);
    } else if (t == type_binary) {
        // A binary can be sought only inside another binary; in a text it raises invalid_arg.
        if (!bytes) errors::raise(err::script::invalid_arg, value);
        units_of(value, needle.units);
    } else if (is_any_string_type(t) && t != type_tag) {
        if (bytes) {
            // Text sought in a binary matches its UTF-8 bytes.
            std::string utf8 = to_utf8(value);
            for (unsigned char c : utf8) needle.units.push_back(c);
        } else {
            units_of(value, needle.units);
        }
    } else if (bytes && (t == type_integer || t == type_float)) {
        // A byte is compared with the number as a number: 257 or 2.5 is no
        // byte at all, where its low bits or its formed text would be one.
        double d = t == type_integer ? double(cell::get_integer(value)) : cell::get_double(value);
        // 65 and 65.0 seek byte 65. 256, -1 and 2.5 set matches_nothing, so search returns -1.
        if (d >= 0 && d <= 255 && d == double(int32_t(d)))
            needle.units.push_back(uint32_t(d));
        else
            needle.matches_nothing = true;
    } else {
        // Any other value is formed into a temporary text. A tag gets its angle brackets, as in
        // run_of.
        gc::Local formed(make_cell(16));
        if (t == type_tag) {
            append_char(formed.w2, '<');
            append_string(formed.w2, value);
            append_char(formed.w2, '>');
        } else {
            call_form(value, formed.w2, false, -1);
        }
        units_of(&formed, needle.units);
    }
}

// The position of the match (an element index) and its length, or -1.
int64_t search(const Cell* s, const Cell* value, const FindOptions& o, int32_t* matched) {
    // Returns -1 when the options give no range, when the needle can match nothing, or when it is
    // empty. So finding an empty text gives none.
    int64_t length = string::length(s->w2);
    series_ranges::SearchRange range;
    if (!series_ranges::search_range(s, length, o, &range)) return -1;
    Needle needle;
    needle_of(s, value, needle);
    if (needle.matches_nothing) return -1;
    // Case folding applies only to text kinds, never to binary. Either case or same turns it off.
    bool fold_case = is_any_string_type(cell::type(s)) && !o.case_sensitive && !o.same;
    // A bitset tests one element at a time, so its match length is 1.
    int64_t n = needle.bitset ? 1 : int64_t(needle.units.size());
    if (n == 0) return -1;
    *matched = int32_t(n);
    uint32_t node = s->w2;
    // search_positions gets n and length to choose the candidate positions. Each call compares the
    // n elements starting at p.
    auto matches_at = [&](int64_t p) {
        if (needle.bitset) return in_bitset(needle, char_at(node, int32_t(p)));
        for (int64_t k = 0; k < n; k++) {
            uint32_t c = char_at(node, int32_t(p + k)), w = needle.units[size_t(k)];
            if (fold_case ? fold(c) != fold(w) : c != w) return false;
        }
        return true;
    };
    return series_ranges::search_positions(range, length, n, o, matches_at);
}

// ---- sort ----

struct SortSpec {
    // The width in bytes of each element. It scales the record width and is passed to get_unit.
    uint32_t unit;
    bool case_sensitive;
    bool reverse;
    int32_t offset;   // the unit compared within a record
    int32_t compared; // units compared from there
};

// Comparator for sort::merge and sort::quick, with arg1 carrying the SortSpec. It compares the
// units from offset to offset+compared-1 and folds case unless case_sensitive is set. reverse
// flips the sign, and records equal over that span return 0.
int32_t compare_records(const void* x, const void* y, intptr_t arg1, intptr_t) {
    const auto* spec = reinterpret_cast<const SortSpec*>(arg1);
    const auto* a = static_cast<const uint8_t*>(x);
    const auto* b = static_cast<const uint8_t*>(y);
    for (int32_t i = 0; i < spec->compared; i++) {
        uint32_t ca = unicode::get_unit(a, spec->unit, uint32_t(spec->offset + i));
        uint32_t cb = unicode::get_unit(b, spec->unit, uint32_t(spec->offset + i));
        if (!spec->case_sensitive) {
            ca = fold(ca);
            cb = fold(cb);
        }
        if (ca != cb) {
            int32_t r = ca < cb ? -1 : 1;
            return spec->reverse ? -r : r;
        }
    }
    return 0;
}

// ---- trim ----

void compact(uint32_t node, int32_t head, const std::vector<uint32_t>& kept) {
    // Writes kept from head onward and moves the tail to just past them. The units before head
    // stay, and the rest are dropped. Example: head 2 with 3 kept units at 2 bytes each puts the
    // tail 10 bytes after the head. Capacity is not checked, so kept must be no longer than the
    // text it replaces.
    SeriesBuffer* b = nodes::buffer(node);
    uint32_t unit = b->unit();
    for (size_t i = 0; i < kept.size(); i++) unicode::put_unit(b->head_ptr(), unit, uint32_t(head) + uint32_t(i), kept[i]);
    b->tail = b->head + uint32_t(head + int32_t(kept.size())) * unit;
}

// Plain trim (given_head and given_tail as the refinements were used) or
// trim/lines of a text.
std::vector<uint32_t> trimmed(const std::vector<uint32_t>& text, bool given_head, bool given_tail, bool lines) {
    // With neither refinement, both ends are trimmed and, further on, space before each line break
    // is dropped too. lines always trims both ends.
    bool neither = !given_head && !given_tail;
    bool head = lines || given_head || neither;
    bool tail = lines || given_tail || neither;
    size_t from = 0, to = text.size();
    if (head)
        while (from < to && is_space(text[from])) from++;
    // Remembered so that plain trim can put back a single line feed at the end.
    bool removed_line_feed = false;
    if (tail)
        while (to > from && is_space(text[to - 1])) {
            if (text[to - 1] == '\n') removed_line_feed = true;
            to--;
        }
    std::vector<uint32_t> out;
    // Joins the text into one line: each inner run of space, line breaks included, becomes one
    // space. Example: " a \n b " gives "a b".
    if (lines) {
        bool in_space = false;
        for (size_t i = from; i < to; i++) {
            if (is_space(text[i])) {
                in_space = true;
                continue;
            }
            if (in_space) out.push_back(' ');
            in_space = false;
            out.push_back(text[i]);
        }
        return out;
    }
    // With only head or only tail given, just that end is cut.
    if (!neither) return {text.begin() + ptrdiff_t(from), text.begin() + ptrdiff_t(to)};
    // Plain trim also drops horizontal space at the start and end of each inner line and keeps
    // space between words. For example, "a  \n  b" gives "a\nb".
    bool line_start = false;
    for (size_t i = from; i < to; i++) {
        uint32_t c = text[i];
        if (line_start && is_horizontal_space(c)) continue;
        line_start = false;
        if (is_horizontal_space(c)) {
            // A run that ends a line goes; one followed by text stays.
            size_t j = i;
            while (j < to && is_horizontal_space(text[j])) j++;
            if (j < to && text[j] == '\n') {
                // Steps to just before the line feed, so the loop's increment lands on it and the
                // line feed is kept.
                i = j - 1;
                continue;
            }
        }
        out.push_back(c);
        if (c == '\n') line_start = true;
    }
    // For example, "a\n\n" gives "a\n".
    if (removed_line_feed) out.push_back('\n');
    return out;
}

// The same series and kind, with its index moved to head.
Cell result_at(const Cell* series, int64_t head) {
    Cell r = *series;
    r.w1 = uint32_t(head);
    return r;
}

}  // namespace

// ---- append, insert, change ----

bool insert_plain(const Cell* series, const Cell* value, bool append, Cell* result) {
    // A text that may have an owner is left to insert's reporting path.
    if (ownership::series_may_have_owner(series)) return false;
    uint8_t t = cell::type(value);
    Cell s = *series;
    int32_t n = length(s.w2);
    // Insert goes at the index clamped to the tail, and append always goes at the tail.
    int32_t at = append ? n : std::min<int32_t>(int32_t(s.w1), n);
    int32_t added;
    if (t == type_integer && at == n) {
        added = append_decimal(cell::series_node(&s), cell::get_integer(value));
    } else if (t == type_integer) {
        integer_type::Decimal digits(cell::get_integer(value));
        added = digits.size();
        insert_ascii(s.w2, at, digits.data(), added);
    } else if (t == type_char && cell::char_code(value) <= 0x10FFFF) {
        added = 1;
        // At the tail of a buffer with room and a wide enough unit, the
        // character is written in place; anything else goes by splice.
        const uint32_t code = cell::char_code(value);
        SeriesBuffer* b = nodes::buffer(cell::series_node(&s));
        const uint32_t unit = b->unit();
        // append_unit gives the width the code needs. If that is wider than the buffer's unit, or
        // there is no room, splice takes over.
        if (at == n && append_unit(code) <= unit && b->tail + unit <= b->size) {
            unicode::put_unit(b->tail_ptr(), unit, 0, code);
            b->tail += unit;
        } else {
            splice(s.w2, at, 0, 0, 0, 1, code, 1);
        }
    } else if (is_any_string_type(t) && t != type_tag) {
        uint32_t text = cell::series_node(&s);
        // append_byte_text is tried only at the tail. When it declines, the value's units from its
        // clamped index are spliced in.
        if (at != n || !append_byte_text(text, cell::series_node(value), cell::series_index(value), &added)) {
            int32_t from = std::min<int32_t>(int32_t(value->w1), length(value->w2));
            added = length(value->w2) - from;
            splice(s.w2, at, 0, value->w2, from, added, 0, 1);
        }
    } else {
        return false;
    }
    *result = result_at(&s, append ? 0 : at + added);
    return true;
}

namespace {

// Values whose form reads nothing but the value itself, so that forming them
// straight into a text cannot see that text change under it: scalars, and
// other texts (the text itself would be read while it grows).
bool forms_apart_from(const Cell* value, uint32_t text) {
    switch (cell::type(value)) {
        case type_integer: case type_float: case type_percent: case type_char: case type_none: case type_logic:
            return true;
        case type_string: case type_file: case type_url: case type_tag: case type_email: case type_ref:
            // A text counts as apart only when it is not the very node being appended to.
            return cell::series_node(value) != text;
        default:
            return false;
    }
}

// A block appended to a text nobody owns, holding only values that form
// apart from it, is formed value by value straight into the tail, with no
// text in between. A form that raises takes back what was added before it,
// as the general path adds nothing until every value is formed.
bool append_formed(const Cell* series, const Cell* block, Cell* result) {
    // Every element is checked before anything is written, so one unsuitable element sends the
    // whole block to the general path.
    if (!is_any_list_type(cell::type(block)) || ownership::series_may_have_owner(series)) return false;
    uint32_t text = cell::series_node(series);
    uint32_t values = cell::series_node(block);
    int32_t first = cell::series_index(block);
    int32_t end = int32_t(nodes::buffer(values)->cell_count());
    for (int32_t i = first; i < end; i++)
        if (!forms_apart_from(series::cells_head(values) + i, text)) return false;
    gc::Local s(*series);
    gc::Local b(*block);
    gc::Local element(Cell{});
    // The length before forming starts, which is where cut restores the text if a form throws.
    int32_t before = length(text);
    try {
        // A form may collect and move the block: its cells are read afresh.
        for (int32_t i = first; i < int32_t(nodes::buffer(cell::series_node(&b))->cell_count()); i++) {
            element = series::cells_head(cell::series_node(&b))[i];
            call_form(&element, cell::series_node(&s), false, -1);
        }
    } catch (...) {
        cut(cell::series_node(&s), before);
        throw;
    }
    *result = result_at(&s, 0);
    return true;
}

}  // namespace

// Tries insert_plain, then append_formed, and only then reports and splices. An integer reaching
// the next branch was refused only because the text may have an owner, so its digits are still
// inserted unformed, but with reports.
void insert(Cell* series, const Cell* value, const Cell* part, bool, const Cell* dup, bool append, Cell* result) {
    gc::Local s(*series);
    gc::Local v(*value);
    if (!part && !dup && insert_plain(&s, &v, append, result)) return;
    if (!part && !dup && append && append_formed(&s, &v, result)) return;
    Action action = append ? ownership::action_append : ownership::action_insert;
    int32_t n = length(s.w2);
    int32_t at = append ? n : std::min<int32_t>(int32_t(s.w1), n);
    if (!part && !dup && cell::type(&v) == type_integer) {
        // An owned text hears of the digits, which still go straight in.
        integer_type::Decimal digits(cell::get_integer(&v));
        int32_t added = digits.size();
        bool owned = report(&s, action, &v, at, added);
        insert_ascii(s.w2, at, digits.data(), added);
        reported(&s, action, owned, at, added);
        *result = result_at(&s, append ? 0 : at + added);
        return;
    }
    int64_t times = dup_count(dup);
    Run run{};
    // Keeps any formed text in holder alive until the splice has copied it.
    gc::Protect keep_run(&run.holder);
    run_of(&v, part, run);
    // run_of may run forming code, so the length and position are read again rather than reused.
    n = length(s.w2);
    at = append ? n : std::min<int32_t>(int32_t(s.w1), n);
    // Example: "ab" with dup 3 adds 6 units.
    int64_t added = int64_t(run.count) * times;
    bool owned = report(&s, action, &v, at, added);
    splice(s.w2, at, 0, run.node, run.from, run.count, run.cp, times);
    reported(&s, action, owned, at, added);
    *result = result_at(&s, append ? 0 : at + added);
}

void change(Cell* series, const Cell* value, const Cell* part, bool only, const Cell* dup, Cell* result) {
    gc::Local s(*series);
    gc::Local v(*value);
    int32_t head = clip_head(&s);
    int32_t n = length(s.w2);
    // At or past the tail, change acts as append without part and returns the text at its new
    // tail.
    if (head >= n) {
        insert(&s, &v, nullptr, only, dup, true, result);
        *result = result_at(&s, length(s.w2));
        return;
    }
    int64_t times = dup_count(dup);
    Run run{};
    gc::Protect keep_run(&run.holder);
    // The value is formed without a limit here, because part bounds what is replaced, not what is
    // written.
    run_of(&v, nullptr, run);
    int64_t written = int64_t(run.count) * times;
    // Without part, as many units are replaced as are written. Example: "abcdef" at index 1
    // changed to "XY" with dup 2 replaces 4 units, giving "aXYXYf" with the result at index 5.
    int64_t replaced = part ? part_of(&s, part) : written;
    replaced = std::clamp<int64_t>(replaced, 0, n - head);
    bool owned = report(&s, ownership::action_change, &v, head, replaced);
    splice(s.w2, head, int32_t(replaced), run.node, run.from, run.count, run.cp, times);
    // The after-report covers the written count, not the replaced one.
    reported(&s, ownership::action_change, owned, head, written);
    *result = result_at(&s, head + written);
}

// ---- find, select ----

void find(const Cell* series, const Cell* value, const FindOptions& options, Cell* result) {
    // Gives none when nothing matches, and otherwise the text at the match. With tail, it gives
    // the text just past the matched units.
    gc::Local s(*series);
    gc::Local v(*value);
    int32_t matched = 0;
    int64_t p = search(&s, &v, options, &matched);
    if (p < 0) {
        *result = none;
        return;
    }
    *result = result_at(&s, options.tail ? p + matched : p);
}

void select(const Cell* series, const Cell* value, const FindOptions& options, Cell* result) {
    gc::Local s(*series);
    gc::Local v(*value);
    FindOptions o = options;
    // select always wants the element after the match, so tail and match are cleared.
    o.tail = o.match = false;
    int32_t matched = 0;
    int64_t p = search(&s, &v, o, &matched);
    // A match that ends at the tail has nothing after it, so the result is none.
    if (p < 0 || p + matched >= length(s.w2)) {
        *result = none;
        return;
    }
    uint32_t c = char_at(s.w2, int32_t(p + matched));
    // A binary yields an integer byte, and any other text yields a char.
    if (cell::type(&s) == type_binary) cell::make_integer(result, int32_t(c));
    else *result = char_type::make(c);
}

// ---- sort ----

void sort(Cell* series, bool case_sensitive, const Cell* skip, const Cell* comparator, const Cell* part, bool all,
          bool reverse, bool stable, Cell* result) {
    gc::Local s(*series);
    // sort_plan turns skip, part, compare and all into records of size units each, compared over
    // compared units from offset.
    series_actions::SortPlan plan = series_actions::sort_plan(&s, string::length(s.w2), skip, comparator, part, all);
    // Before the start there is nothing to sort, so the text comes back at index 0, unchanged.
    if (plan.before_start) {
        s.w1 = 0;
        *result = s;
        return;
    }
    int64_t head = plan.head, count = plan.count, size = plan.size;
    int32_t offset = plan.offset, compared = plan.compared;
    s.w1 = uint32_t(head);
    // Only whole records are sorted: count 10 with skip 3 gives 3 records, and the last unit stays
    // where it is.
    int64_t records = count / size;
    if (records > 1) {
        bool owned = report(&s, ownership::action_sort, nullptr, head, count);
        // Records are counted again against the length after the report, and the direct sort runs
        // only if more than one remains.
        records = series_actions::records_left(plan, string::length(s.w2));
        if (plan.by_function) {
            series_actions::sort_by_function(&s, plan, comparator, all, reverse, stable);
        } else if (records > 1) {
            SortSpec spec{unit_of(s.w2), case_sensitive, reverse, offset, compared};
            SeriesBuffer* b = nodes::buffer(cell::series_node(&s));
            uint8_t* base = b->head_ptr() + size_t(head) * spec.unit;
            int32_t width = int32_t(size) * int32_t(spec.unit);
            // stable chooses merge sort; otherwise quicksort is used.
            if (stable)
                sort::merge(base, int32_t(records), width, reinterpret_cast<intptr_t>(&spec), 0, compare_records);
            else
                sort::quick(base, int32_t(records), width, reinterpret_cast<intptr_t>(&spec), 0, compare_records);
        }
        reported(&s, ownership::action_sort, owned, head, count);
    }
    *result = s;
}

// ---- swap, take, trim ----

void swap(Cell* a, Cell* b, Cell* result) {
    // Swaps the element at each text's index in place. If either text is at its tail, nothing
    // changes and a is returned.
    gc::Local x(*a);
    gc::Local y(*b);
    if (!is_string_kind(cell::type(&x))) errors::raise(err::script::invalid_arg, &x);
    if (!is_string_kind(cell::type(&y))) errors::raise(err::script::invalid_arg, &y);
    *result = x;
    if (at_tail(&x) || at_tail(&y)) return;
    uint32_t cx = char_at(x.w2, int32_t(x.w1)), cy = char_at(y.w2, int32_t(y.w1));
    // A byte series holds bytes only: a wider code point would be cut.
    if (cell::type(&x) == type_binary && cy > 0xFF) {
        Cell c = char_type::make(cy);
        errors::raise_out_of_range(&c);
    }
    if (cell::type(&y) == type_binary && cx > 0xFF) {
        Cell c = char_type::make(cx);
        errors::raise_out_of_range(&c);
    }
    bool owned_x = report(&x, ownership::action_swap, &y, x.w1, 1);
    // Two positions in the same text are reported once, through x.
    bool owned_y = x.w2 != y.w2 && report(&y, ownership::action_swap, &x, y.w1, 1);
    poke_char(x.w2, int32_t(x.w1), cy);
    poke_char(y.w2, int32_t(y.w1), cx);
    reported(&x, ownership::action_swap, owned_x, x.w1, 1);
    reported(&y, ownership::action_swap, owned_y, y.w1, 1);
}

void take(Cell* series, const Cell* part, bool deep, bool last, Cell* result) {
    series_actions::take(series, part, deep, last, result);
    // Without part, a single element taken from a text becomes a char, or an integer for a binary,
    // rather than a one-element text.
    if (part || !is_string_kind(cell::type(result)) || length_from_head(result) != 1) return;
    uint32_t c = char_at(result->w2, int32_t(result->w1));
    if (cell::type(result) == type_binary) cell::make_integer(result, int32_t(c));
    else *result = char_type::make(c);
}

void trim(Cell* series, bool head, bool tail, bool automatic, bool lines, bool all, const Cell* with, Cell* result) {
    gc::Local s(*series);
    // The automatic refinement raises not-done before anything is read.
    if (automatic) errors::raise_not_done();
    std::vector<uint32_t> set;
    if (with) {
        uint8_t t = cell::type(with);
        // A text given with with removes each of its units wherever they occur. A char or integer
        // removes that single code.
        if (is_string_kind(t)) units_of(with, set);
        else if (t == type_char || t == type_integer) set.push_back(with->w2);
        else bad_refinement("with", with);
    } else if (all) {
        // all removes tab, line feed, carriage return and space everywhere.
        set = {'\t', '\n', '\r', ' '};
    }
    int32_t from = clip_head(&s);
    std::vector<uint32_t> text;
    units_of(&s, text);
    std::vector<uint32_t> kept;
    if (with || all) {
        for (uint32_t c : text)
            if (std::find(set.begin(), set.end(), c) == set.end()) kept.push_back(c);
    } else {
        kept = trimmed(text, head, tail, lines);
    }
    *result = s;
    // An unchanged text is neither reported nor rewritten.
    if (kept == text) return;
    // Before the edit, the whole old span from the head is reported. Afterwards, only the kept
    // span is.
    bool owned = report(&s, ownership::action_trim, nullptr, from, int64_t(text.size()));
    compact(s.w2, from, kept);
    reported(&s, ownership::action_trim, owned, from, int64_t(kept.size()));
}

// ---- paths and comparison ----

void eval_path(const PathStep& step, Cell* result) {
    gc::Local s(*step.parent);
    gc::Local e(*step.element);
    gc::Local path(step.path ? *step.path : none);
    uint8_t t = cell::type(&e);
    // A read step picks by an integer position, raises on a word, and treats any other value like
    // select.
    if (!step.value) {
        if (t == type_integer) {
            series_actions::pick(&s, &e, cell::get_integer(&e), result);
        } else if (t == type_word) {
            errors::raise(err::script::invalid_path, &path, &e);
        } else {
            select(&s, &e, FindOptions{}, result);
        }
        return;
    }
    gc::Local v(*step.value);
    // A path's set pokes past the poke action's check on a tag or email.
    text_literal::EditGuard guard(&s);
    if (t == type_integer) {
        series_actions::poke(&s, &e, &v, cell::get_integer(&e), result);
        guard.check();
        return;
    }
    int32_t matched = 0;
    // Setting by a non-integer finds the value and pokes the element after it, as a 1-based index
    // from the series position. Example: in "a=b" at index 0, "=" matches at 1, so the target is 2
    // and the poke index is 3.
    int64_t p = search(&s, &e, FindOptions{}, &matched);
    int64_t target = p + matched;
    if (p < 0 || target >= length(s.w2)) errors::raise(err::script::bad_path_set, &path, &e);
    Cell index;
    cell::make_integer(&index, int32_t(target - s.w1 + 1));
    series_actions::poke(&s, &index, &v, cell::get_integer(&index), result);
    guard.check();
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (!is_any_string_type(cell::type(b))) return not_comparable;
    // Any two text kinds can be tested for equality, but ordering needs the same kind.
    if (cell::type(a) != cell::type(b) && op != op_equal && op != op_not_equal) return not_comparable;
    return compare_strings(a, b, op, false);
}

// ---- set operations ----

void set_operation(const Cell* first, const Cell* second, const Cell* skip, bool case_sensitive, SetOp op,
                   Cell* result) {
    // Scans records of size units. A record is kept when its first unit is not already in out and,
    // for the other ops, its presence in the other text is as the op requires.
    gc::Local a(*first);
    gc::Local b(second ? *second : none);
    int64_t size = 1;
    if (skip) {
        size = integer_refinement("skip", skip);
        if (size < 1) bad_refinement("skip", skip);
    }
    // The starting capacity is a's length from its head, plus b's for union.
    gc::Local out(make_cell(length_from_head(&a) + (op == set_union ? length_from_head(&b) : 0)));
    cell::set_type(&out, cell::type(&a));
    auto pass = [&](const Cell* from, const Cell* other, bool check_other, bool keep_if_in_other) {
        int32_t n = length(from->w2);
        // 64-bit, so a skip near 2^31 cannot overflow past the end.
        for (int64_t i = from->w1; i < n; i += size) {
            uint32_t c = char_at(from->w2, int32_t(i));
            // Each record is judged only by its first unit, c.
            if (check_other && find_char_skip(other, c, int32_t(size), case_sensitive) != keep_if_in_other) continue;
            if (find_char_skip(&out, c, int32_t(size), case_sensitive)) continue;
            // A final partial record is copied only as far as the text goes.
            for (int64_t k = 0; k < size && i + k < length(from->w2); k++)
                append_char(out.w2, char_at(from->w2, int32_t(i + k)));
        }
    };
    switch (op) {
        case set_unique: pass(&a, nullptr, false, false); break;
        case set_union: pass(&a, nullptr, false, false); pass(&b, nullptr, false, false); break;
        case set_intersect: pass(&a, &b, true, true); break;
        case set_exclude: pass(&a, &b, true, false); break;
        // difference is each side's exclusion of the other, a's records first.
        case set_difference: pass(&a, &b, true, false); pass(&b, &a, true, false); break;
    }
    *result = out;
}

}  // namespace vum::string

namespace vum::string_type {

void init() {
    using namespace actions;
    // The scratch state is set up before the handlers are registered.
    string::init_scratch();
    Row r(type_string, "string!", type_series);
    // The row starts from series! slots and then overrides them. append and insert share one
    // handler, which takes append as a flag.
    r.inherit(series_slots)
        .set<slot_make>(string::make)
        .set<slot_to>(string::to)
        .set<slot_form>(string::form)
        .set<slot_mold>(string::mold)
        .set<slot_eval_path>(string::eval_path)
        .set<slot_compare>(string::compare)
        .set<slot_append>(string::insert)
        .set<slot_insert>(string::insert)
        .set<slot_change>(string::change)
        .set<slot_find>(string::find)
        .set<slot_select>(string::select)
        .set<slot_sort>(string::sort)
        .set<slot_swap>(string::swap)
        .set<slot_take>(string::take)
        .set<slot_trim>(string::trim);
    datatype::register_type(r);
}

}  // namespace vum::string_type
