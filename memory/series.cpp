/*
 * Implements the series operations too large to inline: the compiled-form mark kept in the buffer
 * header, tail reservation that grows the buffer through the memory manager, and copying a clipped
 * span. Each write path calls note_change on the header before writing, so code_epoch moves
 * whenever a form runs the series.
 */
#include "memory/series.h"

#include <cstring>

#include "memory/memory-manager.h"
#include "memory/raise-error.h"

namespace vum::series {

uint64_t code_epoch = 1;

void set_form(uint32_t node, uint32_t form) {
    SeriesBuffer* b = nodes::buffer(node);
    b->flags |= series_flags::has_form;
    b->spare = form;
}

void clear_form(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    // A series without a form returns early and leaves the epoch alone.
    if (!(b->flags & series_flags::has_form)) return;
    b->flags &= ~series_flags::has_form;
    b->spare = 0;
    bump_code_epoch();
}

Cell* alloc_tail_cell(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    note_change(b);
    // The buffer may move when it grows, so b is taken again from expand_copy before the tail is
    // written.
    if (b->tail + 16 > b->size) b = memory::expand_copy(node, 0);
    auto* c = reinterpret_cast<Cell*>(b->tail_ptr());
    c->header = type_unset;
    b->tail += 16;
    return c;
}

uint8_t* alloc_tail_bytes(uint32_t node, int32_t n) {
    if (n < 0) errors::raise(err::internal::no_memory);
    SeriesBuffer* b = nodes::buffer(node);
    note_change(b);
    // Compared in 64 bits so that tail + n cannot wrap. For example, size 64 and n 100 grows to
    // 200 bytes; size 256 and n 16 grows to 512.
    if (int64_t(b->tail) + n > int64_t(b->size)) {
        int64_t grown = b->size < uint32_t(n) ? 2 * int64_t(n) : 2 * int64_t(b->size);
        if (grown > cell::max_series_bytes) errors::raise(err::internal::no_memory);
        b = memory::expand_copy(node, int32_t(grown));
    }
    uint8_t* at = b->tail_ptr();
    b->tail += uint32_t(n);
    return at;
}

uint32_t copy_part(uint32_t node, int32_t start, int32_t count) {
    const SeriesBuffer* source = nodes::buffer(node);
    uint32_t shift = source->unit_shift();
    // Clipped to the elements that exist.
    int32_t available = int32_t(source->count());
    // The range is clipped, not rejected: with 3 elements, start 2 and count 5, the count becomes
    // 1. The copy drops the owned, external, mark, compiled_code and has_form bits.
    if (start < 0) start = 0;
    if (start > available) start = available;
    if (count < 0) count = 0;
    if (count > available - start) count = available - start;
    return memory::copy_span(node, uint32_t(start) << shift, uint32_t(count) << shift,
                             ~(series_flags::owned | series_flags::external | series_flags::mark |
                               series_flags::compiled_code | series_flags::has_form));
}

Cell* alloc_tail(const Cell* block) { return alloc_tail_cell(block->w2); }

}  // namespace vum::series
