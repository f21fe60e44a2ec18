// The memory manager owns every node and every series buffer. It takes
// frames from the operating system and hands out nodes from node frames and
// buffers from series frames by bumping a pointer; reclaiming is the
// collector's work, which any allocation may start. So: a buffer address is
// good only until the next allocation; keep the node, re-read the buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory/cell.h"
#include "memory/series-buffer.h"

namespace vum::memory {

constexpr int32_t node_frame_capacity = 10000;
// The node table reserves address space for at most this many frames'
// nodes (2 GB); under a limit on the address space, for what a share of
// the limit holds (node_table_frames).
constexpr size_t max_node_frames = 26000;
constexpr uint32_t first_frame_size = 1u << 20;
constexpr uint32_t largest_frame_size = 2u << 20;  // and where big frames start
constexpr uint32_t nearly_full = 0xCCCC;           // a frame with less left is passed over
constexpr int32_t buffer_overhead = 32;  // the 24-byte header, the data, 8 spare bytes: keeps the next header aligned

struct NodeFrame {
    NodeFrame* next;
    NodeFrame* prev;
    int32_t index;       // which stretch of the node table it covers
    int32_t capacity;
    uint32_t free;       // first free node, 0 ends
    int32_t used;
    int32_t born;        // collections done when it was made
    int32_t last_used;   // used after the previous collection
    uint32_t steady_history;
    int32_t evacuated;
    uint32_t first_node() const { return uint32_t(index) * node_frame_capacity + 1; }
    bool holds(uint32_t node) const { return node >= first_node() && node < first_node() + uint32_t(capacity); }
};

struct SeriesFrame {
    SeriesFrame* next;
    SeriesFrame* prev;
    size_t size;     // whole frame: data and record
    uint8_t* free;   // bump pointer
    uint8_t* end;    // first byte past the data
    uint8_t* data_start();
};

struct BigFrame {
    BigFrame* next;
    BigFrame* prev;
    size_t size;
    SeriesBuffer* buffer();
};

struct MemoryRoot {
    size_t os_bytes;
    NodeFrame* node_frames_head;
    NodeFrame* node_frames_tail;
    NodeFrame* current_node_frame;
    SeriesFrame* series_frames_head;
    SeriesFrame* current_series_frame;
    SeriesFrame* series_frames_tail;
    uint32_t next_frame_size;
    BigFrame* big_frames_head;
    // Collection pacing: bytes handed out since the last collection, and
    // the bytes in use right after it.
    size_t allocated_since_collection;
    size_t live_after_collection;
    // Memory outside the heap that collectable values own (image pixels),
    // made since the last collection: the heap may not grow at all while it
    // does, so it asks for collections of its own.
    size_t external_since_collection;
};

// Collections run when frames run short, but only once the heap has grown
// by half of what was live after the last one (at least this much): marking
// a large live set for every new frame would make loading it quadratic. The
// floor is set by the boot environment, which every collection marks (some
// 7 M instructions): a loop of small values that die young pays that once
// per floor's worth of allocation, so 8 MB halves what 4 MB cost it.
constexpr size_t min_collection_interval = size_t(8) << 20;
bool collection_due();
// A value was given `bytes` of memory outside the heap, freed when the
// value is collected. Once such bytes pass external_collection_interval
// since the last collection, the next allocation collects.
constexpr size_t external_collection_interval = size_t(32) << 20;
void note_external_bytes(size_t bytes);
// Something outside the heap that only a collection gives back is short
// (the table of compiled forms, full of dead blocks' forms): the next
// allocation collects, once the heap has grown by a quarter of what was
// live after the last collection, so that such collections cost no more,
// for the allocation they follow, than the paced ones.
void collect_soon();
// The collector calls it when it is done.
void note_collection();
// Holds the address space kept aside for running out of memory, taking it
// again if a no-memory gave it back: false when it cannot be had.
bool hold_reserve();

extern MemoryRoot root;

void init();
void release_all();
bool initialised();

void* os_alloc(size_t n);
void os_free(void* p);
// The torture switch's moves: p from os_alloc at another address, its bytes
// kept; its old range stays unreadable until end_moves after the next
// collection's moves, so that a pointer left there faults.
void* os_move(void* p);
void end_moves();

uint32_t alloc_node();
// The frame of each stretch of the node table (null: none made there), and
// the highest stretch in use + 1: read inline, as the collector asks for a
// node's frame at every cell it marks.
extern NodeFrame* frames_by_index[max_node_frames];
extern int32_t frames_made;
// The frames the reserved node table has room for.
extern size_t node_table_frames;
inline NodeFrame* node_frame_of(uint32_t node) {
    uint32_t index = (node - 1) / node_frame_capacity;
    return index < uint32_t(frames_made) ? frames_by_index[index] : nullptr;
}
// Whether the node table has a slot for the id: every such slot can be
// read, and holds null or a free link (odd) unless the node is in use.
inline bool node_in_table(uint32_t node) { return node - 1 < uint32_t(node_table_frames * node_frame_capacity); }

// Free node slots are chained through the slot itself; the low bit tells a
// link from a buffer address, which is always even.
inline SeriesBuffer* node_link_to(uint32_t next) { return reinterpret_cast<SeriesBuffer*>(uintptr_t(next) << 1 | 1); }
inline uint32_t node_link_of(SeriesBuffer* slot) { return uint32_t(reinterpret_cast<uintptr_t>(slot) >> 1); }

// The node goes on the front of its frame's chain, so the next allocation
// there takes the slot freed last. (The sweep frees its runs of nodes the
// same way, a frame's chain held while it frees there: NodeFreer.)
inline void free_node(uint32_t node) {
    NodeFrame* f = node_frame_of(node);
    if (!f) return;
    nodes::table[node] = node_link_to(f->free);
    f->free = node;
    f->used--;
}

// count x unit bytes rounded up to 16; offset is where head and tail start,
// in bytes from the data start, or -1 for the middle.
SeriesBuffer* alloc_buffer(int32_t count, int32_t unit, int32_t offset);
uint32_t alloc_series(int32_t count, int32_t unit, int32_t offset);
uint32_t alloc_external_series(int32_t count, int32_t unit, int32_t offset);
void free_external_series(uint32_t node);
// Nodes whose buffers live in tracked-heap blocks: the collector never moves
// or frees them, only clears their marks.
const std::vector<uint32_t>& external_nodes();

uint32_t alloc_cells(int32_t n);
uint32_t alloc_cells_unset(int32_t n);
uint32_t alloc_bytes(int32_t n);
uint32_t alloc_units(int32_t n, int32_t unit);
uint32_t alloc_bytes_filled(int32_t n, uint8_t byte);
uint32_t copy_bytes(uint32_t source_node);
// A new series of `bytes` bytes copied from the source's data at `offset`
// (from its head), with the source's flags that `keep` names and its own
// head at the start.
uint32_t copy_span(uint32_t source_node, uint32_t offset, uint32_t bytes, uint32_t keep);
// A series made a moment ago that nothing refers to any more (its only
// cell is about to be dropped): its node goes back to its frame's chain at
// once, and its buffer too where it is still the last one made in the
// current frame, the count towards the next collection taken back with it.
// A loop that makes such a value and drops it at once then reuses the same
// memory, still in the cache, and brings no collection nearer. The caller
// must know that no cell anywhere else names the node, and that it was
// made as a plain new series (no owner, no form, not external).
void release_fresh_slow(uint32_t node);
inline void release_fresh(uint32_t node) {
    SeriesBuffer* b = nodes::buffer(node);
    SeriesFrame* f = root.current_series_frame;
    size_t need = size_t(b->size) + buffer_overhead;
    // The common case, in line: the last buffer the current frame made,
    // nothing about it that the general way would have to undo.
    if (f && reinterpret_cast<uint8_t*>(b) + need == f->free && b->node == node &&
        (b->flags & (series_flags::big | series_flags::external | series_flags::has_form | series_flags::in_use)) ==
            series_flags::in_use &&
        root.allocated_since_collection >= need) [[likely]] {
        f->free = reinterpret_cast<uint8_t*>(b);
        root.allocated_since_collection -= need;
        free_node(node);
        return;
    }
    release_fresh_slow(node);
}

void set_flags(uint32_t node, uint32_t bits);

// Replace the node's buffer by one of n bytes (0: twice the size); the old
// one becomes dead space. These take the node, not the buffer: the
// allocation may move the old buffer before its content is copied.
SeriesBuffer* expand(uint32_t node, int32_t n);
SeriesBuffer* expand_copy(uint32_t node, int32_t n);
SeriesBuffer* expand_fill(uint32_t node, int32_t n, uint8_t byte);

// Called by the collector after each collection: emptied frames kept for
// reuse up to about what the next interval between collections allocates,
// the rest given back. freed: the nodes the collection gave back.
void settle_node_frames(size_t freed);
void trim_series_frames();

// Bytes in use (mode 1), or the census appended to the block (mode 2).
double collect_stats(Cell* block, int mode);

// The bytes malloc holds: pixel stores, codec buffers and what handles keep
// live there, outside the runtime's own heap, so this is the figure that
// shows them leaking. Under AddressSanitizer, its own count.
double malloc_bytes_in_use();

// Statistics for tests and benchmarks.
int32_t node_frame_count();
int32_t series_frame_count();
int32_t big_frame_count();
int32_t live_nodes();

}  // namespace vum::memory
