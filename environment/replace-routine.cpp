#include "environment/replace-routine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/function.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/cell.h"
#include "memory/raise-error.h"
#include "memory/series-buffer.h"
#include "memory/series.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::boot {

namespace {

using routines::MachineValue;

// The code points of a string from its index, or of a char.
std::vector<uint32_t> replace_code_points(const Cell* value) {
    std::vector<uint32_t> out;
    if (cell::type(value) == type_char) {
        out.push_back(cell::char_code(value));
        return out;
    }
    uint32_t node = cell::series_node(value);
    int32_t end = string::length(node);
    for (int32_t i = std::min(cell::series_index(value), end); i < end; i++) out.push_back(string::char_at(node, i));
    return out;
}

// Where the needle stands in the text from `from` on, each match searched
// for past the one before, as find finds it (without /case, characters
// alike when their folds are). The first character's candidates and the
// folds of the Latin-1 range are worked out once, so a text unit is mostly
// one table look-up or one memchr.
template <class Unit>
void replace_matches(const Unit* text, int64_t from, int64_t end, const std::vector<uint32_t>& needle, bool fold_case,
                     std::vector<int64_t>& hits) {
    const int64_t n = int64_t(needle.size());
    uint32_t folds[256];
    for (uint32_t c = 0; c < 256; c++) folds[c] = fold_case ? string::fold(c) : c;
    auto folded = [&](uint32_t c) { return c < 256 ? folds[c] : fold_case ? string::fold(c) : c; };
    std::vector<uint32_t> wanted(needle.size());
    for (size_t k = 0; k < needle.size(); k++) wanted[k] = fold_case ? string::fold(needle[k]) : needle[k];
    // The byte values that can start a match; with one alone, memchr finds it.
    int32_t only = -1, starts = 0;
    for (uint32_t c = 0; c < 256; c++)
        if (folds[c] == wanted[0]) {
            only = starts++ ? -1 : int32_t(c);
        }
    if (sizeof(Unit) == 1 && starts == 0) return;
    int64_t p = from;
    while (p + n <= end) {
        if (sizeof(Unit) == 1 && starts == 1) {
            const void* q = std::memchr(text + p, only, size_t(end - n + 1 - p));
            if (!q) return;
            p = static_cast<const Unit*>(q) - text;
        } else if (folded(text[p]) != wanted[0]) {
            p++;
            continue;
        }
        int64_t k = 1;
        while (k < n && folded(text[p + k]) == wanted[size_t(k)]) k++;
        if (k == n) {
            hits.push_back(p);
            p += n;
        } else {
            p++;
        }
    }
}

// A one-character pattern by a one-character value, in place: each unit
// is looked at once. The value fits the text's unit.
template <class Unit>
bool replace_each_char(Unit* text, int64_t from, int64_t end, uint32_t wanted, uint32_t value, bool fold_case) {
    bool matches[256];
    for (uint32_t c = 0; c < 256; c++) matches[c] = (fold_case ? string::fold(c) : c) == wanted;
    bool any = false;
    for (int64_t p = from; p < end; p++) {
        uint32_t c = text[p];
        if (c < 256 ? matches[c] : (fold_case ? string::fold(c) : c) == wanted) {
            text[p] = Unit(value);
            any = true;
        }
    }
    return any;
}

template <class Unit>
void replace_write(uint8_t* out, int64_t i, uint32_t c) {
    reinterpret_cast<Unit*>(out)[i] = Unit(c);
}

// replace-all-text series pattern value case?: replace/all's loop for a
// string! with a string! pattern and value, in one
// pass: every match of the pattern from the series' index, each searched
// for past the value put in before it, replaced by the value. The text
// from the first match on is written once, at the unit the result needs.
// False, with nothing done, for a series an object owns or a hash!
// indexes: their edits are told, which replace's own loop does.
MachineValue replace_all_text(const MachineValue* args, int32_t) {
    const Cell* series = args[0].cell;
    if (nodes::buffer(cell::series_node(series))->flags & (series_flags::owned | series_flags::hash_key))
        return routines::integer(0);
    bool case_sensitive = args[3].integer != 0;
    std::vector<uint32_t> needle = replace_code_points(args[1].cell);
    std::vector<uint32_t> value = replace_code_points(args[2].cell);
    uint32_t node = cell::series_node(series);
    int64_t end = string::length(node);
    int64_t from = std::min<int64_t>(cell::series_index(series), end);
    if (needle.empty()) return routines::integer(1);
    if (needle.size() == 1 && value.size() == 1 && string::append_unit(value[0]) <= string::unit_of(node)) {
        SeriesBuffer* b = nodes::buffer(node);
        uint32_t wanted = case_sensitive ? needle[0] : string::fold(needle[0]);
        uint8_t* t = b->head_ptr();
        switch (b->unit()) {
            case 1: replace_each_char(t, from, end, wanted, value[0], !case_sensitive); break;
            case 2: replace_each_char(reinterpret_cast<uint16_t*>(t), from, end, wanted, value[0], !case_sensitive); break;
            default: replace_each_char(reinterpret_cast<uint32_t*>(t), from, end, wanted, value[0], !case_sensitive); break;
        }
        return routines::integer(1);
    }
    std::vector<int64_t> hits;
    {
        SeriesBuffer* b = nodes::buffer(node);
        const uint8_t* t = b->head_ptr();
        switch (b->unit()) {
            case 1: replace_matches(t, from, end, needle, !case_sensitive, hits); break;
            case 2: replace_matches(reinterpret_cast<const uint16_t*>(t), from, end, needle, !case_sensitive, hits); break;
            default: replace_matches(reinterpret_cast<const uint32_t*>(t), from, end, needle, !case_sensitive, hits); break;
        }
    }
    if (hits.empty()) return routines::integer(1);
    uint32_t widest = 0;
    for (uint32_t c : value) widest = std::max(widest, c);
    uint32_t unit = std::max(string::unit_of(node), string::append_unit(widest));
    const int64_t n = int64_t(needle.size()), m = int64_t(value.size());
    if (m == n && unit == string::unit_of(node)) {
        // A value as long as the pattern goes over each match in place.
        uint8_t* t = nodes::buffer(node)->head_ptr();
        for (int64_t h : hits)
            for (int64_t k = 0; k < m; k++) unicode::put_unit(t, unit, uint32_t(h + k), value[size_t(k)]);
        return routines::integer(1);
    }
    int64_t start = hits.front();
    int64_t count = (end - start) + int64_t(hits.size()) * (m - n);
    if (count * unit > INT32_MAX / 2) errors::raise(err::internal::no_memory);
    // The text from the first match on, made apart at the result's unit.
    std::vector<uint8_t> made(size_t(count) * unit);
    {
        SeriesBuffer* b = nodes::buffer(node);
        const uint8_t* t = b->head_ptr();
        const uint32_t in = b->unit();
        int64_t w = 0, r = start;
        auto put = [&](uint32_t c) {
            if (unit == 1) replace_write<uint8_t>(made.data(), w, c);
            else if (unit == 2) replace_write<uint16_t>(made.data(), w, c);
            else replace_write<uint32_t>(made.data(), w, c);
            w++;
        };
        auto copy_run = [&](int64_t to) {
            if (to <= r) return;
            if (in == unit) {
                std::memcpy(made.data() + size_t(w) * unit, t + size_t(r) * in, size_t(to - r) * unit);
                w += to - r;
            } else {
                for (int64_t i = r; i < to; i++) put(unicode::get_unit(t, in, uint32_t(i)));
            }
            r = to;
        };
        for (int64_t h : hits) {
            copy_run(h);
            for (uint32_t c : value) put(c);
            r = h + n;
        }
        copy_run(end);
    }
    string::cut(node, int32_t(start));
    string::widen_to_unit(node, unit);
    uint8_t* out = series::alloc_tail_bytes(node, int32_t(count * unit));
    if (!made.empty()) std::memcpy(out, made.data(), made.size());
    return routines::integer(1);
}

}  // namespace

void register_replace_routine() { routines::register_routine("replace-all-text", replace_all_text); }

}  // namespace vum::boot
