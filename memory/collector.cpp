#include "memory/collector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/handle-registry.h"
#include "memory/cell-access.h"
#include "memory/code-forms.h"
#include "memory/hash-table.h"
#include "memory/memory-manager.h"
#include "memory/ownership.h"
#include "memory/runtime-services.h"
#include "memory/series-buffer.h"
#include "memory/series.h"
#include "memory/value-stack.h"

namespace vum::gc {

State state{};
Roots roots{};
int32_t torture_stride = 0;

namespace {

constexpr int32_t max_mark_callbacks = 100;
constexpr size_t room_for_moving_in = 52429;

MarkCallback callbacks[max_mark_callbacks];
int32_t callback_count = 0;

size_t freed_count = 0;  // nodes that went back during this collection

// Nodes whose cells still have to be scanned: marking never recurses.
// Marking cannot fail for want of memory: a node that finds the stack full
// (at its bound, or with no memory to grow it) is marked unscanned, and
// drain then looks through the node table for such nodes until none is
// left. The stack keeps its room from one collection to the next.
// Its storage comes from realloc, which answers no memory with null, not
// with an exception; `room` is its capacity within the bound.
struct MarkStack {
    uint32_t* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    size_t room = 0;
    size_t bound = size_t(1) << 24;
};
MarkStack mark_stack;
bool mark_stack_overflowed = false;

[[gnu::noinline]] void push_after_growth(uint32_t node) {
    MarkStack& m = mark_stack;
    if (m.capacity < m.bound) {
        size_t wanted = std::min(std::max<size_t>(m.capacity * 2, 4096), m.bound);
        if (void* p = std::realloc(m.items, wanted * sizeof(uint32_t))) {
            m.items = static_cast<uint32_t*>(p);
            m.capacity = wanted;
        }
    }
    m.room = std::min(m.capacity, m.bound);
    if (m.count < m.room) {
        m.items[m.count++] = node;
    } else {
        nodes::buffer(node)->flags |= series_flags::unscanned;
        mark_stack_overflowed = true;
    }
}

[[gnu::always_inline]] inline void push_to_scan(uint32_t node) {
    if (mark_stack.count < mark_stack.room) [[likely]]
        mark_stack.items[mark_stack.count++] = node;
    else
        push_after_growth(node);
}


int64_t torture_ticks = 0;

void fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// The node's buffer when the id names a series in use, else null.
[[gnu::always_inline]] inline SeriesBuffer* buffer_in_use(uint32_t node) {
    if (node == 0 || !memory::node_frame_of(node)) return nullptr;
    SeriesBuffer* b = nodes::buffer(node);
    return reinterpret_cast<uintptr_t>(b) & 1 ? nullptr : b;
}

bool valid_node(uint32_t node) { return buffer_in_use(node) != nullptr; }

// Marking, written where each cell is marked: most cells name a series
// that is already marked (every word names its context), and that answer
// should cost a few loads, not calls.
[[gnu::always_inline]] inline bool mark_node(uint32_t node) {
    SeriesBuffer* b = buffer_in_use(node);
    if (!b || (b->flags & series_flags::mark)) return false;
    b->flags |= series_flags::mark;
    return true;
}

[[gnu::always_inline]] inline void mark_node_cells(uint32_t node) {
    SeriesBuffer* b = buffer_in_use(node);
    if (!b || (b->flags & series_flags::mark)) return;
    b->flags |= series_flags::mark;
    if (b->unit() == 16) push_to_scan(node);
}

void mark_cell(const Cell* c);

// What marking a cell of the type takes: nothing (numbers, chars, none...),
// the series of a string-like value or the context of a word, which a
// block's scan marks in line, or the rest of mark_cell's cases.
enum CellMark : uint8_t { mark_nothing, mark_text, mark_word, mark_other };
constexpr std::array<CellMark, 256> cell_marks = [] {
    std::array<CellMark, 256> a{};
    for (uint8_t t : {type_block, type_paren, type_path, type_lit_path, type_set_path, type_get_path, type_symbol,
                      type_context, type_native, type_action, type_op, type_function, type_routine, type_bitset,
                      type_vector, type_binary, type_object, type_error, type_port, type_hash, type_map, type_handle,
                      type_image, type_event})
        a[t] = mark_other;
    for (uint8_t t : {type_string, type_file, type_url, type_tag, type_email, type_ref}) a[t] = mark_text;
    for (uint8_t t : {type_word, type_set_word, type_lit_word, type_get_word, type_refinement, type_issue})
        a[t] = mark_word;
    return a;
}();

[[gnu::always_inline]] inline void mark_string_kind(const Cell* c) {
    mark_node(c->w2);
    if (c->w3) mark_node(c->w3);
}

// A block's cells, each marked; the blocks newly reached wait on the stack.
[[gnu::always_inline]] inline void scan_cells(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    auto* first = reinterpret_cast<const Cell*>(b->head_ptr());
    auto* last = reinterpret_cast<const Cell*>(b->tail_ptr());
    for (const Cell* c = first; c < last; c++) {
        switch (cell_marks[cell::type(c)]) {
            case mark_nothing: break;
            case mark_text: mark_string_kind(c); break;
            case mark_word:
                if (uint32_t context = cell::word_context(c)) mark_node_cells(context);
                break;
            case mark_other: mark_cell(c); break;
        }
    }
}

void scan_pending() {
    while (mark_stack.count) scan_cells(mark_stack.items[--mark_stack.count]);
}

// After an overflow: the blocks left unscanned, found in the node table,
// each scanned and the stack drained after it. What overflows meanwhile is
// found by the next pass.
void scan_left_out() {
    for (int32_t i = 0; i < memory::frames_made; i++) {
        const memory::NodeFrame* f = memory::frames_by_index[i];
        if (!f) continue;
        for (uint32_t node = f->first_node(), end = node + uint32_t(f->capacity); node < end; node++) {
            SeriesBuffer* b = nodes::buffer(node);
            if (!b || reinterpret_cast<uintptr_t>(b) & 1) continue;
            if (b->flags & series_flags::unscanned) {
                b->flags &= ~series_flags::unscanned;
                scan_cells(node);
                scan_pending();
            }
        }
    }
}

void drain() {
    scan_pending();
    while (mark_stack_overflowed) {
        mark_stack_overflowed = false;
        scan_left_out();
    }
}

void mark_cell(const Cell* c) {
    switch (cell::type(c)) {
        case type_block: case type_paren:
        case type_path: case type_lit_path: case type_set_path: case type_get_path:
            if (c->w2) mark_node_cells(c->w2);
            break;
        case type_string: case type_file: case type_url:
        case type_tag: case type_email: case type_ref:
            mark_string_kind(c);
            break;
        case type_symbol:
            mark_node(c->w3);
            if (c->w2) mark_node(c->w2);
            break;
        case type_context:
            hashtable::mark(cell::context_words(c));
            if (!(c->header & cell::flag_stack_context)) mark_node_cells(c->w2);
            break;
        case type_word: case type_set_word: case type_lit_word:
        case type_get_word: case type_refinement: case type_issue:
            if (c->w1) mark_node_cells(c->w1);
            break;
        case type_native: case type_action:
            mark_node_cells(c->w2);
            mark_node_cells(c->w3);
            break;
        case type_op: {
            mark_node_cells(c->w2);
            mark_node_cells(c->w3);
            uint32_t source = (c->header & cell::op_source_mask) >> cell::op_source_shift;
            if (source == type_function || source == type_routine) mark_node_cells(c->w1);
            break;
        }
        case type_function: case type_routine:
            mark_node_cells(c->w1);
            mark_node_cells(c->w2);
            mark_node_cells(c->w3);
            break;
        case type_bitset: case type_vector: case type_binary:
            mark_node(c->w2);
            break;
        case type_object: case type_error: case type_port:
            mark_node_cells(c->w1);
            if (c->w3) mark_node(c->w3);
            break;
        case type_hash: case type_map:
            mark_node_cells(c->w2);
            hashtable::mark(cell::hash_table(c));
            break;
        case type_handle:
            if (int32_t(c->w3) >= 0) handle_registry::mark(int32_t(c->w3), nullptr);
            break;
        case type_image:
            if (c->w2) {
                mark_node(c->w2);
                services::current.mark_image(c->w2);
            }
            break;
        case type_event:
            if ((c->header & cell::flag_event_made) && c->w2) mark_node_cells(c->w2);
            break;
        default:
            break;
    }
}

// Every root of the runtime, in one place.
void mark_roots() {
    mark_block(&roots.root_block);
    if (roots.symbol_table) hashtable::mark(roots.symbol_table);
    if (roots.arg_stack) mark_series(roots.arg_stack);
    if (roots.call_stack) mark_series(roots.call_stack);
    if (stack::initialised()) {
        mark_cells(stack::s.args_begin, stack::s.args_top);
        stack::mark_frames();
    }
    if (roots.global_context) mark_context(roots.global_context);
    if (roots.take_scratch) mark_series_cells(roots.take_scratch);
    if (roots.current_expression.node) {
        Cell expression = {type_block, roots.current_expression.position, roots.current_expression.node, 0};
        mark_cell(&expression);
    }
    if (roots.cell_slot_table) mark_series_cells(roots.cell_slot_table);
    for (const Protect* p = Protect::innermost; p; p = p->outer) mark_cells(p->first, p->first + p->count);
    for (const ProtectNode* p = ProtectNode::innermost; p; p = p->outer)
        if (*p->node) mark_series_cells(*p->node);
    for (int32_t i = 0; i < callback_count; i++)
        if (callbacks[i]) callbacks[i]();
    drain();
    // The ownership table keeps no series alive on its own: an entry counts
    // only once its series is reached some other way, and then keeps its
    // owner and field word alive.
    while (ownership::mark_reachable_entries()) drain();
    ownership::sweep();
}

// A dead series' node goes straight back to its frame's chain: nothing in
// the rest of the collection reads a dead node's slot. Neighbouring buffers
// were mostly made one after the other, so their nodes share a frame: the
// frame found last is tried first, its chain and count held here until the
// sweep moves to another frame or ends. A block swept with its form takes
// the form with it.
class NodeFreer {
public:
    NodeFreer() = default;
    NodeFreer(const NodeFreer&) = delete;
    NodeFreer& operator=(const NodeFreer&) = delete;
    ~NodeFreer() {
        put_back();
        freed_count += freed;
    }

    [[gnu::always_inline]] void free_buffer_node(const SeriesBuffer* b) {
        if (b->flags & series_flags::has_form) [[unlikely]]
            forms::release(b->spare, b->node);
        if (uint32_t node = b->node) free(node);
    }

private:
    // No node lies within capacity of it, so the first node freed looks up its frame.
    static constexpr uint32_t none = ~uint32_t(memory::node_frame_capacity);
    memory::NodeFrame* frame = nullptr;
    uint32_t first = none;
    uint32_t chain = 0;       // the frame's free chain, this sweep's nodes in front
    int32_t freed_here = 0;   // not yet taken off the frame's count
    size_t freed = 0;

    void put_back() {
        if (!frame) return;
        frame->free = chain;
        frame->used -= freed_here;
        freed += size_t(freed_here);
        freed_here = 0;
    }

    [[gnu::always_inline]] void free(uint32_t node) {
        if (node - first >= uint32_t(memory::node_frame_capacity)) [[unlikely]] {
            put_back();
            frame = memory::node_frame_of(node);
            if (!frame) {
                first = none;
                return;
            }
            first = frame->first_node();
            chain = frame->free;
        }
        nodes::table[node] = memory::node_link_to(chain);
        chain = node;
        freed_here++;
    }
};

size_t span_of(const SeriesBuffer* b) { return size_t(b->size) + memory::buffer_overhead; }

bool live(const SeriesBuffer* b) {
    return (b->flags & series_flags::in_use) && (b->flags & series_flags::mark);
}

// Moves a live buffer to `to` and points its node there.
void move_buffer(SeriesBuffer* b, uint8_t* to, size_t span) {
    b->flags &= ~series_flags::mark;
    if (reinterpret_cast<uint8_t*>(b) != to) {
        std::memmove(to, b, span);
        b = reinterpret_cast<SeriesBuffer*>(to);
    }
    nodes::set_buffer(b->node, b);
}

// Slides the live buffers of each frame down, into the previous frame while
// it has room; dead buffers give their nodes back.
void compact_series_frames() {
    NodeFreer freer;
    memory::SeriesFrame* f = memory::root.series_frames_head;
    while (f) {
        memory::SeriesFrame* next = f->next;
        memory::SeriesFrame* into = f->prev && size_t(f->prev->end - f->prev->free) >= room_for_moving_in ? f->prev : nullptr;
        uint8_t* dest = f->data_start();
        for (uint8_t* p = f->data_start(); p < f->free;) {
            auto* b = reinterpret_cast<SeriesBuffer*>(p);
            size_t span = span_of(b);
            if (live(b)) {
                if (into && into->free + span < into->end) {
                    uint8_t* to = into->free;
                    into->free += span;
                    move_buffer(b, to, span);
                } else {
                    into = nullptr;
                    move_buffer(b, dest, span);
                    dest += span;
                }
            } else if (b->flags & series_flags::in_use) {
                freer.free_buffer_node(b);
            }
            p += span;
        }
        f->free = dest;
        f = next;
    }
}

// Under torture every live buffer moves: once compacted, each frame's pages
// move to another address, and the range it leaves stays unreadable until
// the next collection. The list of frames then need not be in address order,
// which nothing relies on.
void move_series_frames() {
    auto& r = memory::root;
    memory::SeriesFrame* prev = nullptr;
    for (memory::SeriesFrame* f = r.series_frames_head; f;) {
        memory::SeriesFrame* next = f->next;
        bool current = r.current_series_frame == f;
        auto* moved = static_cast<memory::SeriesFrame*>(memory::os_move(f));
        ptrdiff_t by = reinterpret_cast<uint8_t*>(moved) - reinterpret_cast<uint8_t*>(f);
        moved->free += by;
        moved->end += by;
        moved->prev = prev;
        moved->next = nullptr;
        if (prev) prev->next = moved; else r.series_frames_head = moved;
        if (current) r.current_series_frame = moved;
        for (uint8_t* p = moved->data_start(); p < moved->free;) {
            auto* b = reinterpret_cast<SeriesBuffer*>(p);
            if ((b->flags & series_flags::in_use) && b->node) nodes::set_buffer(b->node, b);
            p += span_of(b);
        }
        prev = moved;
        f = next;
    }
    r.series_frames_tail = prev;
    memory::end_moves();
}

void sweep_big_frames() {
    NodeFreer freer;
    auto& r = memory::root;
    memory::BigFrame* f = r.big_frames_head;
    while (f) {
        memory::BigFrame* next = f->next;
        SeriesBuffer* b = f->buffer();
        if (b->flags & series_flags::mark) {
            b->flags &= ~series_flags::mark;
        } else {
            if (b->flags & series_flags::in_use) freer.free_buffer_node(b);
            if (f->prev) f->prev->next = f->next; else r.big_frames_head = f->next;
            if (f->next) f->next->prev = f->prev;
            memory::os_free(f);
        }
        f = next;
    }
}

}  // namespace

void init() {
    state.collections = 0;
    state.evacuations = 0;
    state.in_progress = 0;
    const char* torture_env = std::getenv("VUM_GC_TORTURE");
    torture_stride = torture_env ? std::atoi(torture_env) : 0;
    if (torture_stride < 0) torture_stride = 0;
}

size_t set_mark_stack_bound(size_t entries) {
    size_t was = mark_stack.bound;
    mark_stack.bound = entries < 1 ? 1 : entries;
    mark_stack.room = std::min(mark_stack.capacity, mark_stack.bound);
    return was;
}

int32_t torture_stride_now() { return torture_stride; }

int32_t torture_boot_stride() {
    if (!torture_stride) return 0;
    const char* env = std::getenv("VUM_GC_TORTURE_BOOT");
    int32_t boot = env && *env ? std::atoi(env) : 512;
    if (boot < 1) boot = 1;
    return std::max(boot, torture_stride);
}

void set_torture(int32_t stride) { torture_stride = stride < 0 ? 0 : stride; }

void torture_tick() {
    if (!state.enabled || state.in_progress) return;
    if (++torture_ticks % torture_stride == 0) collect();
}

bool in_progress() { return state.in_progress != 0; }

void collect_if_enabled() {
    if (state.enabled && !state.in_progress) collect();
}

// Under torture every live buffer must be the one its node points at.
void verify_frames() {
    for (memory::SeriesFrame* f = memory::root.series_frames_head; f; f = f->next)
        for (uint8_t* p = f->data_start(); p < f->free; p += span_of(reinterpret_cast<SeriesBuffer*>(p))) {
            auto* b = reinterpret_cast<SeriesBuffer*>(p);
            if (!(b->flags & series_flags::in_use) || !b->node) continue;
            if (nodes::buffer(b->node) != b) {
                std::fprintf(stderr, "collector: node %u points at %p, its buffer is %p\n", b->node,
                             static_cast<void*>(nodes::buffer(b->node)), static_cast<void*>(b));
                std::abort();
            }
        }
}

void collect() {
    if (state.in_progress || !memory::initialised()) return;
    state.in_progress = 1;
    fence();
    mark_stack.count = 0;
    mark_roots();
    if (handle_registry::capacity() > 0) handle_registry::sweep();
    compact_series_frames();
    memory::trim_series_frames();
    if (torture_stride) move_series_frames();
    sweep_big_frames();
    for (uint32_t node : memory::external_nodes()) clear_mark(node);
    memory::settle_node_frames(freed_count);
    memory::note_collection();
    if (torture_stride) verify_frames();
    // A freed node's id may come back for another series: whatever a
    // compiled form cached under it is checked again.
    if (freed_count) series::bump_code_epoch();
    freed_count = 0;

    state.collections++;
    fence();
    state.in_progress = 0;
    fence();
}


void add_mark_callback(MarkCallback fn) {
    for (int32_t i = 0; i < callback_count; i++)
        if (!callbacks[i]) {
            callbacks[i] = fn;
            return;
        }
    if (callback_count < max_mark_callbacks) callbacks[callback_count++] = fn;
}

void remove_mark_callback(MarkCallback fn) {
    for (int32_t i = 0; i < callback_count; i++)
        if (callbacks[i] == fn) {
            callbacks[i] = nullptr;
            return;
        }
}

bool mark_series(uint32_t node) { return mark_node(node); }

bool mark_series_cells(uint32_t node) {
    if (!mark_node(node)) return false;
    if (nodes::buffer(node)->unit() == 16) push_to_scan(node);
    return true;
}

void mark_block(const Cell* c) {
    if (c->w2) mark_series_cells(c->w2);
}

// A context is a series of two cells, the context! cell and its owner: its
// cells say what else to mark.
void mark_context(uint32_t node) { mark_series_cells(node); }

void mark_cells(const Cell* first, const Cell* last) {
    for (const Cell* c = first; c < last; c++) mark_cell(c);
}

void clear_mark(uint32_t node) {
    if (valid_node(node)) nodes::buffer(node)->flags &= ~series_flags::mark;
}

}  // namespace vum::gc
