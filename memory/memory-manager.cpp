#include "memory/memory-manager.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "base/byte-copy.h"
#include "base/os-services.h"
#include "base/system-throw.h"
#include "base/tracked-heap.h"
#include "memory/code-forms.h"
#include "memory/collector.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/series.h"

namespace vum {

SeriesBuffer** nodes::table = nullptr;

namespace memory {

MemoryRoot root{};
NodeFrame* frames_by_index[max_node_frames];
int32_t frames_made = 0;
size_t node_table_frames = 0;

namespace {

// Address space reserved for the node table; pages are committed as node
// frames touch them.
constexpr size_t table_bytes_for(size_t frames) { return (frames * node_frame_capacity + 1) * sizeof(SeriesBuffer*); }

// Reserved address space counts against a limit on it as if it were used:
// under one, the table takes an eighth of the limit (a node's slot is 8
// bytes, the least series it stands for 48, so the nodes run out about when
// the memory does), and less when even that cannot be had.
void reserve_node_table() {
    size_t frames = max_node_frames;
    size_t limit = platform::address_space_limit();
    if (limit != SIZE_MAX) frames = std::clamp<size_t>(limit / 8 / table_bytes_for(1), 1, max_node_frames);
    for (;; frames /= 2) {
        if (void* p = platform::reserve_address_space(table_bytes_for(frames))) {
            nodes::table = static_cast<SeriesBuffer**>(p);
            node_table_frames = frames;
            return;
        }
        if (frames == 1) sys::terminate(94, sys::caller_address());
    }
}

std::vector<uint32_t> externals;

// Address space kept aside for the moment memory runs out: given back to
// the system before no-memory is raised, it leaves the error, and the
// console that reports it, room to be made: a small series frame and what
// the C++ side asks of malloc. Never touched, it costs no memory. A
// collection that finds room takes it again.
constexpr size_t reserve_size = size_t(1) << 20;
void* reserve = nullptr;

void* os_alloc_or_null(size_t n);
void* os_alloc_aligned_or_null(size_t n);

// Under a limit on the address space the heap leaves the last of it to
// malloc: the C++ side (the line editor, the runtime's containers, the
// exceptions that carry every error) cannot report running out and go on,
// where the heap's no-memory is an error a script catches.
constexpr size_t malloc_margin = size_t(1) << 20;
bool address_space_limited = false;

// True when `bytes` more and the margin fit under the limit now.
bool room_beside_margin(size_t bytes) {
    if (!address_space_limited) return true;
    void* probe = mmap(nullptr, bytes + malloc_margin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes + malloc_margin);
    return true;
}

[[noreturn]] void out_of_memory() {
    if (void* p = std::exchange(reserve, nullptr)) os_free(p);
    errors::raise(err::internal::no_memory);
}

void release_empty_series_frames();

// What a refusal of the system does before it is no-memory: a collection
// (the garbage the pacing has not reached yet may hold the room), whose
// emptied series frames then go back to the system as well, rather than
// being kept for the allocations to come: the room asked for may be in
// them.
void collect_for_room() {
    gc::collect_if_enabled();
    release_empty_series_frames();
}

void forget_external(uint32_t node) {
    for (size_t i = 0; i < externals.size(); i++)
        if (externals[i] == node) {
            externals[i] = externals.back();
            externals.pop_back();
            return;
        }
}
size_t page_size() {
    static size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

NodeFrame* new_node_frame() {
    int32_t index = 0;
    while (index < frames_made && frames_by_index[index]) index++;
    if (size_t(index) >= node_table_frames) errors::raise(err::internal::no_memory);
    // The tracked heap ends the process when malloc fails; a node frame is
    // a script's memory like any other.
    auto* f = static_cast<NodeFrame*>(std::calloc(1, sizeof(NodeFrame)));
    if (!f) out_of_memory();
    if (index == frames_made) frames_made++;
    f->index = index;
    f->capacity = node_frame_capacity;
    f->born = gc::state.collections;
    uint32_t first = f->first_node();
    for (int32_t i = 0; i < node_frame_capacity - 1; i++) nodes::table[first + i] = node_link_to(first + i + 1);
    nodes::table[first + node_frame_capacity - 1] = node_link_to(0);
    f->free = first;
    f->prev = root.node_frames_tail;
    if (root.node_frames_tail) root.node_frames_tail->next = f; else root.node_frames_head = f;
    root.node_frames_tail = f;
    frames_by_index[index] = f;
    root.os_bytes += node_frame_capacity * sizeof(SeriesBuffer*);
    return f;
}

void release_node_frame(NodeFrame* f) {
    if (f->prev) f->prev->next = f->next; else root.node_frames_head = f->next;
    if (f->next) f->next->prev = f->prev; else root.node_frames_tail = f->prev;
    if (root.current_node_frame == f) root.current_node_frame = nullptr;
    frames_by_index[f->index] = nullptr;
    // Give the pages of its stretch back; the range stays reserved.
    uintptr_t from = round_up(reinterpret_cast<uintptr_t>(nodes::table + f->first_node()), page_size());
    uintptr_t to = reinterpret_cast<uintptr_t>(nodes::table + f->first_node() + node_frame_capacity) & ~(page_size() - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    root.os_bytes -= node_frame_capacity * sizeof(SeriesBuffer*);
    std::free(f);
}

// Near the end of memory a frame smaller than the pacing asks for may
// still be had: enough for the request and a few like it.
constexpr uint32_t least_frame_size = 64u << 10;

// Null when the system refuses even the least frame.
SeriesFrame* new_series_frame(uint32_t data_size, size_t need) {
    size_t whole = data_size + sizeof(SeriesFrame);
    auto* f = static_cast<SeriesFrame*>(os_alloc_or_null(whole));
    if (!f) {
        data_size = uint32_t(std::max<size_t>(round_up(need + 16, 16), least_frame_size));
        whole = data_size + sizeof(SeriesFrame);
        f = static_cast<SeriesFrame*>(os_alloc_or_null(whole));
        if (!f) return nullptr;
    }
    f->size = whole;
    f->free = f->data_start();
    f->end = f->free + data_size;
    // Keep the list in address order.
    SeriesFrame* after = nullptr;
    for (SeriesFrame* s = root.series_frames_head; s && s < f; s = s->next) after = s;
    f->prev = after;
    f->next = after ? after->next : root.series_frames_head;
    if (f->next) f->next->prev = f; else root.series_frames_tail = f;
    if (after) after->next = f; else root.series_frames_head = f;
    return f;
}

SeriesFrame* frame_with_room(size_t need) {
    SeriesFrame* f = root.current_series_frame;
    if (f && f->free + need < f->end) return f;
    for (f = root.series_frames_head; f; f = f->next)
        if (f->free + need < f->end) return f;
    return nullptr;
}

SeriesFrame* take_series_frame(size_t need) {
    SeriesFrame* f = frame_with_room(need);
    if (!f) {
        if (collection_due()) gc::collect_if_enabled();
        f = frame_with_room(need);
        // After a collection a fresh frame beats a nearly full one.
        if (!f || size_t(f->end - f->free) < nearly_full) {
            if (need >= root.next_frame_size) root.next_frame_size = largest_frame_size;
            uint32_t data_size = root.next_frame_size;
            if (root.next_frame_size < largest_frame_size) root.next_frame_size *= 2;
            if (need >= data_size) data_size = uint32_t(round_up(need + 16, 16));
            f = new_series_frame(data_size, need);
            // Refused: what the pacing has not collected yet may hold the
            // room. Collected, the frames may have it, else the system.
            if (!f) {
                gc::collect_if_enabled();
                f = frame_with_room(need);
                if (!f) {
                    release_empty_series_frames();
                    f = new_series_frame(data_size, need);
                }
                if (!f) out_of_memory();
            }
        }
    }
    root.current_series_frame = f;
    return f;
}

uint32_t unit_of(int32_t unit) {
    switch (unit) {
        case 1: case 2: case 4: case 8: case 16: return uint32_t(unit);
        default: errors::raise(err::internal::no_memory);
    }
}

void link(uint32_t node, SeriesBuffer* b) {
    b->node = node;
    nodes::set_buffer(node, b);
}

struct ExternalBlock {
    uint64_t pad;  // keeps the buffer header 8 bytes past a 16-byte boundary
    SeriesBuffer buffer;
};
}  // namespace

uint8_t* SeriesFrame::data_start() { return reinterpret_cast<uint8_t*>(this + 1); }
SeriesBuffer* BigFrame::buffer() { return reinterpret_cast<SeriesBuffer*>(this + 1); }
static_assert(sizeof(SeriesFrame) % 16 == 8, "buffers in a frame start 8 past a 16-byte boundary");
static_assert(sizeof(BigFrame) % 16 == 8, "a big frame's buffer starts 8 past a 16-byte boundary");

bool initialised() { return nodes::table != nullptr; }

// The heap may grow by half its live size between collections: a peak of
// one and a half times what is live, for a collection per half of it.
bool collection_due() {
    size_t interval = std::max(root.live_after_collection / 2, min_collection_interval);
    return root.allocated_since_collection >= interval;
}

void note_collection() {
    size_t live = 0;
    for (SeriesFrame* f = root.series_frames_head; f; f = f->next) live += size_t(f->free - f->data_start());
    for (BigFrame* f = root.big_frames_head; f; f = f->next) live += f->size;
    root.live_after_collection = live;
    root.allocated_since_collection = 0;
    root.external_since_collection = 0;
    forms::note_collection();
    if (!reserve) reserve = os_alloc_or_null(reserve_size);
}

bool hold_reserve() {
    if (!reserve) reserve = os_alloc_or_null(reserve_size);
    return reserve != nullptr;
}

void note_external_bytes(size_t bytes) { root.external_since_collection += bytes; }

void collect_soon() {
    if (root.allocated_since_collection >= root.live_after_collection / 4)
        root.external_since_collection = std::max(root.external_since_collection, external_collection_interval);
}

const std::vector<uint32_t>& external_nodes() { return externals; }

void init() {
    address_space_limited = platform::address_space_limit() != SIZE_MAX;
    if (!nodes::table) reserve_node_table();
    root = {};
    root.next_frame_size = first_frame_size;
    reserve = os_alloc_or_null(reserve_size);
    // The ownership table names nodes of the heap just let go.
    ownership::init_table();
    gc::init();
}

namespace {
void* os_alloc_or_null(size_t n) {
    size_t size = round_up(n + 16, page_size());
    if (!room_beside_margin(size)) return nullptr;
    void* p = nullptr;
    uint32_t code = sys::catch_codes(sys::catch_os_memory, [&] { p = platform::virtual_alloc(size, false); });
    if (code) {
        sys::clear_thrown();
        return nullptr;
    }
    root.os_bytes += size;
    *static_cast<size_t*>(p) = size;
    return static_cast<uint8_t*>(p) + 16;
}
}  // namespace

void* os_alloc(size_t n) {
    void* p = os_alloc_or_null(n);
    if (!p) out_of_memory();
    return p;
}

namespace {
// A big frame's pages come two megabytes at a fault where the system
// allows: filling a fresh 200 MB body took ten times as long in page
// faults as in the bytes' arrival. A frame wastes at most the unused part
// of its last large page.
void advise_large_pages(void* p) {
    uint8_t* block = static_cast<uint8_t*>(p) - 16;
    platform::prefer_large_pages(block, *reinterpret_cast<size_t*>(block));
}

// os_alloc where a collection may run: a refusal of the system first
// collects (the garbage the pacing has not reached may hold the room, and
// the sweep gives big frames back), then asks once more.
void* os_alloc_collecting(size_t n) {
    if (void* p = os_alloc_aligned_or_null(n)) return p;
    if (void* p = os_alloc_or_null(n)) return p;
    collect_for_room();
    return os_alloc(n);
}
}  // namespace

void os_free(void* p) {
    uint8_t* block = static_cast<uint8_t*>(p) - 16;
    size_t size = *reinterpret_cast<size_t*>(block);
    root.os_bytes -= size;
    uint32_t code = sys::catch_codes(sys::catch_os_memory, [&] { platform::virtual_free(block, size); });
    if (code) {
        sys::clear_thrown();
        errors::raise(err::internal::wrong_mem);
    }
}

namespace {
// The ranges the last torture collection's moves left behind: mapped
// unreadable, so that a pointer left into a moved frame faults as it would
// into memory given back, and kept until the next collection, whose moves
// go into them.
struct MovedFrom {
    uint8_t* at;
    size_t size;
};
std::vector<MovedFrom> moved_from, moved_from_now;

void unmap_quietly(void* at, size_t size) {
    uint32_t code = sys::catch_codes(sys::catch_os_memory, [&] { platform::virtual_free(at, size); });
    if (code) sys::clear_thrown();
}

void drop_moved_from(std::vector<MovedFrom>& ranges) {
    for (const MovedFrom& r : ranges) unmap_quietly(r.at, r.size);
    ranges.clear();
}

// Moves between ranges aligned to a page table's span move whole tables:
// on a virtual machine that shadows page tables, moving each page instead
// cost ten times as much as the rest of the collection.
constexpr size_t move_alignment = size_t(2) << 20;

bool move_aligned(const void* at) { return (reinterpret_cast<uintptr_t>(at) & (move_alignment - 1)) == 0; }

// `size` bytes mapped on a large page's boundary, with `protection`: more
// is mapped and the ends beyond the boundary given back.
uint8_t* map_aligned(size_t size, int protection, int flags) {
    void* p = mmap(nullptr, size + move_alignment, protection, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t at = round_up(start, move_alignment);
    if (at > start) unmap_quietly(p, at - start);
    size_t tail = start + size + move_alignment - (at + size);
    if (tail) unmap_quietly(reinterpret_cast<void*>(at + size), tail);
    return reinterpret_cast<uint8_t*>(at);
}

uint8_t* reserve_aligned(size_t size) { return map_aligned(size, PROT_NONE, MAP_NORESERVE); }

// Big frames start on a large page's boundary, and move only to another
// one as they grow: the system moves large pages whole only between such
// boundaries and splits them into small ones otherwise. They also end on
// one, and are advised before their first byte is written: the system
// fills a large page's span with small pages for good once one of its
// pages was touched as a small one, which a span only partly inside the
// mapping always is, and the frame's first span was at its header. A body
// grown by doubling then took a sixth of its pages small, a fault each.
// Null when the system refuses the extra room the alignment takes.
void* os_alloc_aligned_or_null(size_t n) {
    size_t size = round_up(n + 16, move_alignment);
    if (!room_beside_margin(size + move_alignment)) return nullptr;
    uint8_t* at = map_aligned(size, PROT_READ | PROT_WRITE, 0);
    if (!at) return nullptr;
    platform::prefer_large_pages(at, size);
    root.os_bytes += size;
    *reinterpret_cast<size_t*>(at) = size;
    return at + 16;
}

// An aligned block grown to whole large pages: in place when the pages
// after it are free, else moved to a range aligned as it is. Null when
// neither can be had.
void* grow_aligned(uint8_t* block, size_t old_size, size_t size) {
    void* grown = mremap(block, old_size, size, 0);
    if (grown != MAP_FAILED) return grown;
    uint8_t* to = reserve_aligned(size);
    if (!to) return nullptr;
    grown = mremap(block, old_size, size, MREMAP_MAYMOVE | MREMAP_FIXED, to);
    if (grown != MAP_FAILED) return grown;
    unmap_quietly(to, size);
    return nullptr;
}

uint8_t* take_moved_from(size_t size) {
    for (size_t i = 0; i < moved_from.size(); i++)
        if (moved_from[i].size == size && move_aligned(moved_from[i].at)) {
            uint8_t* at = moved_from[i].at;
            moved_from.erase(moved_from.begin() + ptrdiff_t(i));
            return at;
        }
    return reserve_aligned(size);
}
}  // namespace

// The pages move and nothing is copied: a copy of the whole heap at every
// allocation was three quarters of a torture run's time. A block's first
// move takes it to an aligned range of whole page tables, the pages past its
// end never touched.
void* os_move(void* p) {
    uint8_t* block = static_cast<uint8_t*>(p) - 16;
    size_t size = *reinterpret_cast<size_t*>(block);
    size_t whole = round_up(size, move_alignment);
    uint8_t* to = take_moved_from(whole);
    void* moved = to ? mremap(block, size, whole, MREMAP_MAYMOVE | MREMAP_FIXED, to) : MAP_FAILED;
    if (moved == MAP_FAILED) {
        if (to) unmap_quietly(to, whole);
        void* copy = os_alloc(size - 16);
        std::memcpy(static_cast<uint8_t*>(copy) - 16, block, size);
        os_free(p);
        return copy;
    }
    *static_cast<size_t*>(moved) = whole;
    root.os_bytes += whole - size;
    void* kept = mmap(block, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (kept == block)
        moved_from_now.push_back({block, size});
    else if (kept != MAP_FAILED)
        unmap_quietly(kept, size);
    return static_cast<uint8_t*>(moved) + 16;
}

void end_moves() {
    drop_moved_from(moved_from);
    moved_from.swap(moved_from_now);
}

// p from os_alloc, made room for n bytes; its bytes kept, its address maybe
// another; null, p as it was, when the system refuses.
void* os_grow_or_null(void* p, size_t n) {
    uint8_t* block = static_cast<uint8_t*>(p) - 16;
    size_t old_size = *reinterpret_cast<size_t*>(block);
    size_t size = round_up(n + 16, page_size());
    if (size <= old_size) return p;
    void* moved = nullptr;
    if (move_aligned(block) && room_beside_margin(round_up(size, move_alignment) - old_size)) {
        moved = grow_aligned(block, old_size, round_up(size, move_alignment));
        if (moved) size = round_up(size, move_alignment);
    }
    if (!moved && !room_beside_margin(size - old_size)) return nullptr;
    uint32_t code = 0;
    if (!moved)
        code = sys::catch_codes(sys::catch_os_memory, [&] { moved = platform::virtual_grow(block, old_size, size); });
    if (code) {
        sys::clear_thrown();
        return nullptr;
    }
    root.os_bytes += size - old_size;
    *static_cast<size_t*>(moved) = size;
    return static_cast<uint8_t*>(moved) + 16;
}

namespace {
bool reporting_full_table = false;

// Makes sure alloc_node will find a node: when every frame is full and the
// table has no room for another, a collection may give some back; else
// this is no-memory. Before the buffer is taken, so that nothing made is
// left half linked. The table's last frame is kept for the error itself.
void make_node_room() {
    if (root.current_node_frame && root.current_node_frame->free && !root.current_node_frame->evacuated) return;
    size_t frames = 0;
    for (NodeFrame* f = root.node_frames_head; f; f = f->next, frames++)
        if (f->free && !f->evacuated) return;
    size_t usable = reporting_full_table || node_table_frames < 2 ? node_table_frames : node_table_frames - 1;
    if (frames < usable) return;
    gc::collect_if_enabled();
    for (NodeFrame* f = root.node_frames_head; f; f = f->next)
        if (f->free && !f->evacuated) return;
    reporting_full_table = true;
    struct Reported {
        ~Reported() { reporting_full_table = false; }
    } reported;
    errors::raise(err::internal::no_memory);
}
}  // namespace

uint32_t alloc_node() {
    NodeFrame* f = root.current_node_frame;
    if (!f || !f->free || f->evacuated) {
        for (f = root.node_frames_head; f; f = f->next)
            if (f->free && !f->evacuated) break;
        if (!f) f = new_node_frame();
        root.current_node_frame = f;
    }
    uint32_t node = f->free;
    f->free = node_link_of(nodes::table[node]);
    nodes::table[node] = nullptr;
    f->used++;
    return node;
}

namespace {
// alloc_buffer once the allocation has been counted for torture.
SeriesBuffer* alloc_buffer_counted(int32_t count, int32_t unit, int32_t offset) {
    uint32_t u = unit_of(unit);
    int64_t bytes = int64_t(count) * u;
    if (count < 0 || bytes > cell::max_series_bytes) errors::raise(err::internal::no_memory);
    uint32_t size = uint32_t((bytes + 15) & ~int64_t(15));
    size_t need = size_t(size) + buffer_overhead;
    if (root.external_since_collection >= external_collection_interval) {
        root.external_since_collection = 0;  // a collector that is off must not be asked at every allocation
        gc::collect_if_enabled();
    }

    SeriesBuffer* b;
    uint32_t flags = u | series_flags::in_use | series_flags::made;
    root.allocated_since_collection += need;
    if (need >= largest_frame_size) {
        if (collection_due()) gc::collect_if_enabled();
        auto* f = static_cast<BigFrame*>(os_alloc_collecting(sizeof(BigFrame) + need));
        advise_large_pages(f);
        f->size = need;
        f->prev = nullptr;
        f->next = root.big_frames_head;
        if (f->next) f->next->prev = f;
        root.big_frames_head = f;
        b = f->buffer();
        flags |= series_flags::big;
    } else {
        SeriesFrame* f = take_series_frame(need);
        b = reinterpret_cast<SeriesBuffer*>(f->free);
        f->free += need;
    }
    if (offset == -1) {
        flags |= series_flags::centred;
        offset = int32_t((size >> 1) & ~(u - 1));  // keeps whole units before the head
    }
    if (offset < 0 || uint32_t(offset) > size) offset = 0;
    b->flags = flags;
    b->node = 0;
    b->size = size;
    b->head = b->tail = uint32_t(offset);
    b->spare = 0;
    return b;
}

// Most series are small and made where the current frames have room: that
// case is the bump of two pointers, with nothing to decide that the general
// path would decide otherwise. The caller has checked the unit; 0 when the
// general path must decide.
constexpr int64_t small_series_bytes = 4096;

[[gnu::always_inline]] inline uint32_t bump_small(uint32_t bytes, uint32_t unit) {
    SeriesFrame* f = root.current_series_frame;
    NodeFrame* nodes_from = root.current_node_frame;
    if (!f || !nodes_from) [[unlikely]]
        return 0;
    uint32_t node = nodes_from->free;
    uint32_t size = (bytes + 15) & ~15u;
    size_t need = size_t(size) + buffer_overhead;
    uint8_t* at = f->free;
    if (!node || at + need >= f->end || root.external_since_collection >= external_collection_interval) [[unlikely]]
        return 0;
    f->free = at + need;
    root.allocated_since_collection += need;
    nodes_from->free = node_link_of(nodes::table[node]);
    nodes_from->used++;
    auto* b = reinterpret_cast<SeriesBuffer*>(at);
    b->flags = unit | series_flags::in_use | series_flags::made;
    b->node = node;
    b->size = size;
    b->head = b->tail = 0;
    b->spare = 0;
    nodes::set_buffer(node, b);
    return node;
}

[[gnu::noinline]] uint32_t alloc_series_slow(int32_t count, int32_t unit, int32_t offset) {
    make_node_room();
    SeriesBuffer* b = alloc_buffer_counted(count, unit, offset);
    uint32_t node = alloc_node();
    link(node, b);
    return node;
}
}  // namespace

SeriesBuffer* alloc_buffer(int32_t count, int32_t unit, int32_t offset) {
    gc::allocation_tick();
    return alloc_buffer_counted(count, unit, offset);
}

namespace {
// A series of a unit known good, its head at the start.
[[gnu::always_inline]] inline uint32_t alloc_plain(int32_t count, uint32_t unit) {
    gc::allocation_tick();
    int64_t bytes = int64_t(count) * unit;
    if (uint64_t(bytes) <= uint64_t(small_series_bytes)) [[likely]]
        if (uint32_t node = bump_small(uint32_t(bytes), unit)) [[likely]]
            return node;
    return alloc_series_slow(count, int32_t(unit), 0);
}
}  // namespace

uint32_t alloc_series(int32_t count, int32_t unit, int32_t offset) {
    if (offset == 0 && unit > 0 && unit <= 16 && (unit & (unit - 1)) == 0) [[likely]]
        return alloc_plain(count, uint32_t(unit));
    gc::allocation_tick();
    return alloc_series_slow(count, unit, offset);
}

uint32_t alloc_external_series(int32_t count, int32_t unit, int32_t offset) {
    uint32_t u = unit_of(unit);
    int64_t bytes = int64_t(count) * u;
    if (count < 0 || bytes > cell::max_series_bytes) errors::raise(err::internal::no_memory);
    uint32_t size = uint32_t((bytes + 15) & ~int64_t(15));
    make_node_room();
    auto* block = static_cast<ExternalBlock*>(heap::alloc_zeroed(int32_t(sizeof(ExternalBlock) + size)));
    SeriesBuffer* b = &block->buffer;
    b->flags = u | series_flags::in_use | series_flags::made | series_flags::external;
    if (offset == -1) {
        b->flags |= series_flags::centred;
        offset = int32_t((size >> 1) & ~(u - 1));
    }
    if (offset < 0 || uint32_t(offset) > size) offset = 0;
    b->size = size;
    b->head = b->tail = uint32_t(offset);
    uint32_t node = alloc_node();
    link(node, b);
    externals.push_back(node);
    return node;
}

void free_external_series(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    if (!b || !(b->flags & series_flags::external)) return;
    heap::free(reinterpret_cast<uint8_t*>(b) - offsetof(ExternalBlock, buffer));
    forget_external(node);
    free_node(node);
}

uint32_t alloc_cells(int32_t n) { return alloc_plain(n, 16); }

uint32_t alloc_cells_unset(int32_t n) {
    if (n < 1) n = 1;
    uint32_t node = alloc_plain(n, 16);
    SeriesBuffer* b = nodes::buffer(node);
    auto* c = reinterpret_cast<Cell*>(b->data());
    for (uint32_t i = 0; i < b->size / 16; i++) cell::make_unset(c + i);
    return node;
}

uint32_t alloc_bytes(int32_t n) { return alloc_plain(n == 0 ? 16 : n, 1); }

uint32_t alloc_units(int32_t n, int32_t unit) {
    if (n == 0) n = 16 >> (unit >> 1);
    return alloc_series(n, unit, 0);
}

uint32_t alloc_bytes_filled(int32_t n, uint8_t byte) {
    uint32_t node = alloc_bytes(n);
    SeriesBuffer* b = nodes::buffer(node);
    std::memset(b->data(), byte, b->size);
    return node;
}

uint32_t copy_bytes(uint32_t source_node) {
    uint32_t node = alloc_bytes(int32_t(nodes::buffer(source_node)->size));
    SeriesBuffer* source = nodes::buffer(source_node);  // the allocation may have moved it
    SeriesBuffer* b = nodes::buffer(node);
    uint32_t used = source->tail - source->head;
    b->flags = (source->flags & ~(series_flags::big | series_flags::external | series_flags::mark |
                                  series_flags::compiled_code | series_flags::has_form)) |
               (b->flags & series_flags::big);
    std::memcpy(b->data() + b->head, source->data() + source->head, used);
    b->tail = b->head + used;
    return node;
}

namespace {
[[gnu::always_inline]] inline SeriesBuffer* take_flags(uint32_t node, const SeriesBuffer* source, uint32_t keep,
                                                       uint32_t bytes) {
    SeriesBuffer* b = nodes::buffer(node);
    b->flags = (source->flags & keep & ~series_flags::big) | (b->flags & series_flags::big);
    b->tail = bytes;
    return b;
}

[[gnu::noinline]] uint32_t copy_span_slow(uint32_t source_node, uint32_t offset, uint32_t bytes, uint32_t keep) {
    uint32_t node = alloc_plain(bytes ? int32_t(bytes) : 16, 1);
    const SeriesBuffer* source = nodes::buffer(source_node);  // the allocation may have moved it
    SeriesBuffer* b = take_flags(node, source, keep, bytes);
    std::memcpy(b->data(), source->data() + source->head + offset, bytes);
    return node;
}
}  // namespace

// The common case makes no call, so it saves no registers: a copy of at
// most 16 bytes that the bump can place, torture off.
uint32_t copy_span(uint32_t source_node, uint32_t offset, uint32_t bytes, uint32_t keep) {
    uint32_t node = 0;
    if (bytes <= 16 && !gc::torture_stride) [[likely]]
        node = bump_small(16, 1);
    if (!node) [[unlikely]]
        return copy_span_slow(source_node, offset, bytes, keep);
    const SeriesBuffer* source = nodes::buffer(source_node);
    SeriesBuffer* b = take_flags(node, source, keep, bytes);
    copy_run(b->data(), source->data() + source->head + offset, bytes);
    return node;
}

void set_flags(uint32_t node, uint32_t bits) { nodes::buffer(node)->flags |= bits; }

void release_fresh_slow(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    // A slot that holds a free link (odd) names no series any more.
    if (!b || (reinterpret_cast<uintptr_t>(b) & 1) ||
        (b->flags & (series_flags::big | series_flags::external | series_flags::has_form)) ||
        !(b->flags & series_flags::in_use) || b->node != node)
        return;
    size_t need = size_t(b->size) + buffer_overhead;
    SeriesFrame* f = root.current_series_frame;
    if (f && reinterpret_cast<uint8_t*>(b) + need == f->free) {
        f->free = reinterpret_cast<uint8_t*>(b);
        root.allocated_since_collection -= std::min(need, root.allocated_since_collection);
    } else {
        // Dead space in its frame from here on, as a grown series' old
        // buffer is: the sweep steps over it.
        b->node = 0;
        b->flags &= ~series_flags::in_use;
    }
    free_node(node);
}

namespace {
// A buffer in a big frame of its own grows with its frame: the frame's
// pages are moved by the system, not copied, and no old frame is left
// behind for a collection to find. The pacing counts what the frame
// gained: counted whole, a text doubling beside a large live heap brought
// a collection, a marking of all that heap, for memory no one had left.
// Under torture every growth moves through the allocator, as every
// allocation does.
SeriesBuffer* grow_big_frame(uint32_t node, int64_t want) {
    SeriesBuffer* old = nodes::buffer(node);
    if (!(old->flags & series_flags::big) || (old->flags & series_flags::external) || gc::torture()) return nullptr;
    uint32_t unit = old->unit();
    int64_t bytes = (want + unit - 1) / unit * unit;
    uint32_t size = uint32_t((bytes + 15) & ~int64_t(15));
    size_t need = size_t(size) + buffer_overhead;
    if (size <= old->size) return nullptr;
    size_t had = (reinterpret_cast<BigFrame*>(old) - 1)->size;
    gc::allocation_tick();
    if (root.external_since_collection >= external_collection_interval) {
        root.external_since_collection = 0;
        gc::collect_if_enabled();
    }
    root.allocated_since_collection += need - had;
    if (collection_due()) gc::collect_if_enabled();
    auto* f = reinterpret_cast<BigFrame*>(nodes::buffer(node)) - 1;
    void* grown = os_grow_or_null(f, sizeof(BigFrame) + need);
    if (!grown) {
        // As os_alloc_collecting: a collection, then once more.
        collect_for_room();
        f = reinterpret_cast<BigFrame*>(nodes::buffer(node)) - 1;
        grown = os_grow_or_null(f, sizeof(BigFrame) + need);
        if (!grown) out_of_memory();
    }
    f = static_cast<BigFrame*>(grown);
    advise_large_pages(f);
    f->size = need;
    if (f->prev) f->prev->next = f; else root.big_frames_head = f;
    if (f->next) f->next->prev = f;
    SeriesBuffer* b = f->buffer();
    link(node, b);
    b->size = size;
    if (b->head != 0) {
        // A moved buffer's content starts at its data.
        std::memmove(b->data(), b->data() + b->head, b->tail - b->head);
        b->tail -= b->head;
        b->head = 0;
    }
    return b;
}

// Gives the node a buffer of n bytes (0: twice the size) and hands back the
// old one, found again after the allocation (which may have moved it), or
// null when the buffer grew with its frame. A moved buffer's old bytes are
// dead space from here on; until the next allocation they are still there
// to copy.
SeriesBuffer* grow(uint32_t node, int32_t n, SeriesBuffer** old_out) {
    SeriesBuffer* old = nodes::buffer(node);
    uint32_t unit = old->unit();
    // Doubling an empty buffer still has to make room for one element.
    int64_t want = n == 0 ? (old->size ? int64_t(old->size) * 2 : 16) : int64_t(n);
    if (want < 1 || want > cell::max_series_bytes) errors::raise(err::internal::no_memory);
    // Never smaller than the content: it must still fit.
    if (want < int64_t(old->tail - old->head)) want = old->tail - old->head;
    if (SeriesBuffer* b = grow_big_frame(node, want)) {
        *old_out = nullptr;
        return b;
    }
    SeriesBuffer* b = alloc_buffer(int32_t((want + unit - 1) / unit), int32_t(unit), 0);
    old = nodes::buffer(node);
    b->flags = (old->flags & ~(series_flags::big | series_flags::external | series_flags::mark)) |
               (b->flags & series_flags::big);
    b->spare = old->spare;  // the form goes with its series
    b->tail = b->head + (old->tail - old->head);
    link(node, b);
    old->node = 0;
    old->flags &= ~series_flags::in_use;
    *old_out = old;
    return b;
}

// A buffer in a tracked-heap block is nobody's dead space: it goes back now,
// and its node is an ordinary one from here on.
void drop_if_external(uint32_t node, SeriesBuffer* old) {
    if (!old || !(old->flags & series_flags::external)) return;
    heap::free(reinterpret_cast<uint8_t*>(old) - offsetof(ExternalBlock, buffer));
    forget_external(node);
}
}  // namespace

SeriesBuffer* expand(uint32_t node, int32_t n) {
    SeriesBuffer* old;
    SeriesBuffer* b = grow(node, n, &old);
    drop_if_external(node, old);
    return b;
}

SeriesBuffer* expand_copy(uint32_t node, int32_t n) {
    SeriesBuffer* old;
    SeriesBuffer* b = grow(node, n, &old);
    if (!old) return b;
    std::memcpy(b->data() + b->head, old->data() + old->head, old->tail - old->head);
    drop_if_external(node, old);
    return b;
}

SeriesBuffer* expand_fill(uint32_t node, int32_t n, uint8_t byte) {
    uint32_t old_size = nodes::buffer(node)->size;
    SeriesBuffer* old;
    SeriesBuffer* b = grow(node, n, &old);
    if (old) {
        std::memcpy(b->data() + b->head, old->data() + old->head, old->tail - old->head);
        drop_if_external(node, old);
    }
    if (b->size > old_size) std::memset(b->data() + old_size, byte, b->size - old_size);
    return b;
}

// Emptied frames are kept for reuse: a loop that makes and drops values
// would otherwise give their pages back at every collection and fault them
// in again. What is kept follows the live heap and what the last interval
// asked for (the nodes this collection freed): a loop of small short-lived
// values frees far more nodes than half of what stays live, and giving
// those frames back cost a system call and their pages' faults at every
// collection.
void settle_node_frames(size_t freed) {
    size_t live = 0, free_nodes = 0;
    for (NodeFrame* f = root.node_frames_head; f; f = f->next) {
        live += size_t(f->used);
        free_nodes += size_t(f->capacity - f->used);
    }
    size_t keep = std::max<size_t>({live / 2, freed, size_t(2) * node_frame_capacity});
    NodeFrame* f = root.node_frames_tail;
    root.current_node_frame = nullptr;
    // From the highest stretch down, so that the ones kept are the lowest.
    while (f) {
        NodeFrame* prev = f->prev;
        if (f->evacuated || (f->used == 0 && free_nodes - size_t(f->capacity) >= keep)) {
            free_nodes -= size_t(f->capacity - f->used);
            release_node_frame(f);
        }
        f = prev;
    }
    for (f = root.node_frames_head; f; f = f->next) {
        if (!root.current_node_frame && f->used < f->capacity) root.current_node_frame = f;
        f->steady_history = f->steady_history << 1 | (f->last_used == f->used ? 1u : 0u);
        f->last_used = f->used;
    }
}

// The room kept is the next interval's: half of all that stays live, big
// frames' buffers included (collection_due paces by them too), so that a
// large string or block alive beside a loop of small values does not make
// each interval map fresh frames and fault their pages in, only for the
// next collection to give them back. It runs before the big frames are
// swept: the marked ones are those that stay.
void trim_series_frames() {
    size_t live = 0, room = 0;
    for (SeriesFrame* f = root.series_frames_head; f; f = f->next) {
        live += size_t(f->free - f->data_start());
        room += size_t(f->end - f->free);
    }
    for (BigFrame* f = root.big_frames_head; f; f = f->next)
        if (f->buffer()->flags & series_flags::mark) live += f->size;
    size_t keep = std::max(live / 2, min_collection_interval);
    for (SeriesFrame* f = root.series_frames_tail; f && room > keep;) {
        SeriesFrame* prev = f->prev;
        size_t size = size_t(f->end - f->data_start());
        if (f->free == f->data_start() && room - size >= keep && root.series_frames_head != root.series_frames_tail) {
            room -= size;
            if (f->prev) f->prev->next = f->next; else root.series_frames_head = f->next;
            if (f->next) f->next->prev = f->prev; else root.series_frames_tail = f->prev;
            if (root.current_series_frame == f) root.current_series_frame = nullptr;
            os_free(f);
        }
        f = prev;
    }
}

namespace {
void release_empty_series_frames() {
    for (SeriesFrame* f = root.series_frames_tail; f;) {
        SeriesFrame* prev = f->prev;
        if (f->free == f->data_start() && root.series_frames_head != root.series_frames_tail) {
            if (f->prev) f->prev->next = f->next; else root.series_frames_head = f->next;
            if (f->next) f->next->prev = f->prev; else root.series_frames_tail = f->prev;
            if (root.current_series_frame == f) root.current_series_frame = nullptr;
            os_free(f);
        }
        f = prev;
    }
}
}  // namespace

void release_all() {
    // The forms' blocks go with everything else.
    forms::release_all();
    for (uint32_t node : externals)
        heap::free(reinterpret_cast<uint8_t*>(nodes::buffer(node)) - offsetof(ExternalBlock, buffer));
    externals.clear();
    while (root.node_frames_head) release_node_frame(root.node_frames_head);
    while (SeriesFrame* f = root.series_frames_head) {
        root.series_frames_head = f->next;
        os_free(f);
    }
    while (BigFrame* f = root.big_frames_head) {
        root.big_frames_head = f->next;
        os_free(f);
    }
    root.series_frames_tail = root.current_series_frame = nullptr;
    if (reserve) os_free(std::exchange(reserve, nullptr));
    drop_moved_from(moved_from);
    drop_moved_from(moved_from_now);
    frames_made = 0;
}

namespace {
template <class Frame>
int32_t list_length(const Frame* f) {
    int32_t n = 0;
    for (; f; f = f->next) n++;
    return n;
}
}  // namespace

int32_t node_frame_count() { return list_length(root.node_frames_head); }
int32_t series_frame_count() { return list_length(root.series_frames_head); }
int32_t big_frame_count() { return list_length(root.big_frames_head); }

int32_t live_nodes() {
    int32_t n = 0;
    for (NodeFrame* f = root.node_frames_head; f; f = f->next) n += f->used;
    return n;
}

namespace {
void make_number(Cell* c, double v) {
    if (v <= 2147483647.0)
        cell::make_integer(c, int32_t(v));
    else
        cell::make_float(c, v);
}

// Appends a new empty block to the block `into` and returns its node.
uint32_t append_block(uint32_t into, int32_t room) {
    uint32_t inner = alloc_cells(room);
    gc::ProtectNode keep(&inner);
    Cell* c = series::alloc_tail_cell(into);
    cell::make_series(c, type_block, inner);
    c->header |= cell::flag_new_line;
    return inner;
}

void append_integers(uint32_t block, std::initializer_list<double> values) {
    for (double v : values) make_number(series::alloc_tail_cell(block), v);
}
}  // namespace

// AddressSanitizer replaces malloc, and counts for itself.
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

double malloc_bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return double(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
#endif
}

double collect_stats(Cell* block, int mode) {
    int32_t saved = gc::state.enabled;
    gc::state.enabled = 0;
    double sum = 0;
    for (NodeFrame* f = root.node_frames_head; f; f = f->next) sum += 4.0 * f->used;
    for (SeriesFrame* f = root.series_frames_head; f; f = f->next) sum += double(f->free - f->data_start());
    for (BigFrame* f = root.big_frames_head; f; f = f->next) sum += double(f->size);
    if (mode == 2 && block) {
        uint32_t target = block->w2;
        uint32_t nodes_block = append_block(target, node_frame_count());
        for (NodeFrame* f = root.node_frames_head; f; f = f->next) {
            uint32_t inner = append_block(nodes_block, 3);
            append_integers(inner, {double(f->capacity - f->used), double(f->used), double(f->capacity)});
        }
        uint32_t series_block = append_block(target, series_frame_count());
        for (SeriesFrame* f = root.series_frames_head; f; f = f->next) {
            uint32_t inner = append_block(series_block, 3);
            append_integers(inner, {double(f->end - f->free), double(f->free - f->data_start()),
                                    double(f->end - f->data_start())});
        }
        uint32_t big_block = append_block(target, big_frame_count());
        for (BigFrame* f = root.big_frames_head; f; f = f->next) {
            Cell* c = series::alloc_tail_cell(big_block);
            make_number(c, double(f->size));
            c->header |= cell::flag_new_line;
        }
        double heap_bytes = 0;
        for (heap::Block* h = heap::list().head; h; h = h->next) heap_bytes += h->size + heap::header_size;
        double system = heap_bytes;
        for (NodeFrame* f = root.node_frames_head; f; f = f->next)
            system += double(f->capacity) * sizeof(SeriesBuffer*) + sizeof(NodeFrame);
        for (SeriesFrame* f = root.series_frames_head; f; f = f->next) system += double(f->size);
        for (BigFrame* f = root.big_frames_head; f; f = f->next) system += double(f->size + sizeof(BigFrame));
        make_number(series::alloc_tail_cell(target), system);
        make_number(series::alloc_tail_cell(target), heap_bytes);
    }
    gc::state.enabled = saved;
    return sum;
}

}  // namespace memory
}  // namespace vum
