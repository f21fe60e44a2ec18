// string!'s own action handlers, the editing and searching that text kinds
// share (file!, url!, tag!, email!, ref! inherit them), and the registration
// of string! (id 7, child of series!). The positional actions come from
// series!; the text forms and conversions are in string-text.h.
#pragma once
#include <algorithm>
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/cell.h"
#include "memory/ownership.h"
#include "memory/series-buffer.h"

namespace vum::string {

void insert(Cell* series, const Cell* value, const Cell* part, bool only, const Cell* dup, bool append, Cell* result);
// append (append true) or insert without refinements, of a value that goes
// in without being formed (an integer!'s digits, a char!, the characters of
// a text kind but tag!) into a text nobody owns: what insert would do, done
// at once. False, with nothing done, for any other case.
bool insert_plain(const Cell* series, const Cell* value, bool append, Cell* result);
// insert_plain's append onto a byte-wide string! whose tail has room for
// what comes (nearly every append that is not the one that grows it): the
// characters of another byte-wide text kind but tag!, or an integer!'s
// digits. In line for its callers, with nothing that can allocate and no
// register kept on the text's way; the series left at its head as append
// leaves it. False, with nothing done, for any other case.
[[gnu::always_inline]] inline bool append_in_place(Cell* series, const Cell* value) {
    if (ownership::series_may_have_owner(series)) return false;
    SeriesBuffer* b = nodes::buffer(cell::series_node(series));
    if (b->unit() != 1) return false;
    const uint8_t t = cell::type(value);
    if (t == type_integer) {
        if (b->tail + uint32_t(integer_type::max_decimal_size) > b->size) return false;
        cell::set_series_index(series, 0);
        append_digits_in_place(b, cell::get_integer(value));
        return true;
    }
    // A text appended to itself is copied out first, by the general way.
    if ((t != type_string && (!is_any_string_type(t) || t == type_tag)) ||
        cell::series_node(value) == cell::series_node(series))
        return false;
    SeriesBuffer* source = nodes::buffer(cell::series_node(value));
    if (source->unit() != 1) return false;
    const int32_t count = int32_t(source->tail - source->head);
    const int32_t from = std::clamp(cell::series_index(value), 0, count);
    const uint32_t n = uint32_t(count - from);
    if (b->tail + n > b->size) return false;
    uint8_t* to = b->tail_ptr();
    b->tail += n;
    cell::set_series_index(series, 0);
    copy_run(to, source->head_ptr() + from, n);
    return true;
}
void change(Cell* series, const Cell* value, const Cell* part, bool only, const Cell* dup, Cell* result);
void find(const Cell* series, const Cell* value, const actions::FindOptions& options, Cell* result);
void select(const Cell* series, const Cell* value, const actions::FindOptions& options, Cell* result);
void sort(Cell* series, bool case_sensitive, const Cell* skip, const Cell* comparator, const Cell* part, bool all,
          bool reverse, bool stable, Cell* result);
void swap(Cell* a, Cell* b, Cell* result);
void take(Cell* series, const Cell* part, bool deep, bool last, Cell* result);
void trim(Cell* series, bool head, bool tail, bool automatic, bool lines, bool all, const Cell* with, Cell* result);
void eval_path(const actions::PathStep& step, Cell* result);
int32_t compare(const Cell* a, const Cell* b, int32_t op);

// The natives unique, union, intersect, exclude and difference on text.
enum SetOp : int32_t { set_unique = 8, set_union = 9, set_intersect = 10, set_exclude = 11, set_difference = 12 };
void set_operation(const Cell* first, const Cell* second, const Cell* skip, bool case_sensitive, SetOp op,
                   Cell* result);

}  // namespace vum::string

namespace vum::string_type {

// Registers string!; series! must be registered first.
void init();

}  // namespace vum::string_type
