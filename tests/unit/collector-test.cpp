#include "memory/collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/handle-registry.h"
#include "datatypes/image-record.h"
#include "memory-fixture.h"
#include "memory/memory-manager.h"
#include "memory/series.h"

using namespace vum;

namespace {

using Collector = MemoryTest;

int64_t resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

TEST_F(Collector, DisabledNeverCollects) {
    int32_t before = gc::state.collections;
    for (int i = 0; i < 3000; i++) memory::alloc_bytes(1000);
    EXPECT_EQ(gc::state.collections, before);
    EXPECT_GE(memory::series_frame_count(), 2);
}

TEST_F(Collector, ReachableSurvivesAndMovesUnreachableGoes) {
    uint32_t garbage = integers(50);
    Cell kept;
    cell::make_series(&kept, type_block, integers(50));
    gc::Protect root(&kept);
    SeriesBuffer* before = nodes::buffer(kept.w2);
    int32_t live = memory::live_nodes();
    gc::collect();
    EXPECT_TRUE(holds_integers(kept.w2, 50));
    EXPECT_NE(nodes::buffer(kept.w2), before);  // slid into the garbage's place
    EXPECT_EQ(memory::live_nodes(), live - 1);
    EXPECT_EQ(nodes::buffer(garbage) == nullptr || (reinterpret_cast<uintptr_t>(nodes::buffer(garbage)) & 1), true);
    EXPECT_FALSE(nodes::buffer(kept.w2)->flags & series_flags::mark);
}

// A Local is its own root for its scope: what it holds when a collection
// comes survives (also after assigning it another cell), and leaving the
// scope takes it off the guard list so its last value can go.
TEST_F(Collector, LocalGuardsItsCellForItsScope) {
    gc::Protect* outer = gc::Protect::innermost;
    Cell first;
    cell::make_series(&first, type_block, integers(30));
    {
        gc::Local v(first);
        gc::collect();
        EXPECT_TRUE(holds_integers(v.w2, 30));
        EXPECT_EQ(memory::live_nodes(), 1);
        Cell second;
        cell::make_series(&second, type_block, integers(40));
        v = second;
        gc::collect();
        EXPECT_EQ(memory::live_nodes(), 1);  // the first block went with the assignment
        EXPECT_TRUE(holds_integers(static_cast<Cell*>(&v)->w2, 40));
    }
    EXPECT_EQ(gc::Protect::innermost, outer);
    gc::collect();
    EXPECT_EQ(memory::live_nodes(), 0);
}

// A block's scan marks each cell by its type: every type that names a
// series keeps it, whichever word holds the node.
TEST_F(Collector, EveryTypeThatNamesASeriesKeepsItFromABlock) {
    struct Case {
        uint8_t type;
        int word;  // 1: w1 names the series (a word's context), 2: w2
        bool cells;
    } cases[] = {
        {type_string, 2, false}, {type_file, 2, false},  {type_url, 2, false},   {type_tag, 2, false},
        {type_email, 2, false},  {type_ref, 2, false},   {type_binary, 2, false}, {type_bitset, 2, false},
        {type_vector, 2, false}, {type_block, 2, true},  {type_paren, 2, true},   {type_path, 2, true},
        {type_lit_path, 2, true}, {type_set_path, 2, true}, {type_get_path, 2, true}, {type_word, 1, true},
        {type_set_word, 1, true}, {type_lit_word, 1, true}, {type_get_word, 1, true}, {type_refinement, 1, true},
        {type_issue, 1, true},
    };
    auto alive = [](uint32_t n) {
        SeriesBuffer* b = nodes::buffer(n);
        return b && !(reinterpret_cast<uintptr_t>(b) & 1) && b->node == n && (b->flags & series_flags::in_use);
    };
    for (const Case& c : cases) {
        uint32_t named = c.cells ? memory::alloc_cells(1) : memory::alloc_bytes(8);
        uint32_t outer = memory::alloc_cells(2);
        Cell* cell = series::alloc_tail_cell(outer);
        *cell = {c.type, c.word == 1 ? named : 0, c.word == 2 ? named : 0, 0};
        gc::ProtectNode root(&outer);
        gc::collect();
        EXPECT_TRUE(alive(named)) << int(c.type);
    }
}

TEST_F(Collector, NestedValuesOfEveryFamilyAreMarked) {
    // A block holding a string with a second node, a word bound to a
    // context (with its word table and values), an object, a map and a
    // handle, built cell by cell the way the datatypes lay them out.
    uint32_t text = memory::alloc_bytes(10), text2 = memory::alloc_bytes(10);
    uint32_t values = integers(3);
    uint32_t words = memory::alloc_cells(1);
    uint32_t states = memory::alloc_bytes(4), buckets = memory::alloc_bytes(16);
    uint32_t table = memory::alloc_bytes(44);
    auto* record = reinterpret_cast<uint32_t*>(series::alloc_tail_bytes(table, 44));
    std::memset(record, 0, 44);
    record[3] = states;
    record[4] = buckets;
    record[5] = words;
    record[9] = 2;
    uint32_t context = memory::alloc_cells(2);
    Cell* ctx = series::alloc_tail_cell(context);
    *ctx = {type_context, table, values, 0};
    cell::make_unset(series::alloc_tail_cell(context));
    uint32_t owned_block = integers(2);
    cell::make_series(series::cells_mut(values) + 1, type_block, owned_block);
    uint32_t map_cells = integers(4);
    uint32_t map_table = memory::alloc_bytes(44);
    auto* map_record = reinterpret_cast<uint32_t*>(series::alloc_tail_bytes(map_table, 44));
    std::memset(map_record, 0, 44);
    map_record[9] = 1;
    int32_t kind = handle_registry::register_kind("test", nullptr);
    int32_t slot = handle_registry::add(reinterpret_cast<void*>(0x10), kind);

    uint32_t outer = memory::alloc_cells(8);
    *series::alloc_tail_cell(outer) = {type_string, 0, text, text2};
    *series::alloc_tail_cell(outer) = {type_word, context, 7, 0};
    *series::alloc_tail_cell(outer) = {type_object, context, 1, 0};
    *series::alloc_tail_cell(outer) = {type_map, 0, map_cells, map_table};
    *series::alloc_tail_cell(outer) = {type_handle, 0, 0, uint32_t(slot)};
    uint32_t keep[] = {text, text2, values, words, states, buckets, table, context, owned_block, map_cells, map_table, outer};

    uint32_t garbage = integers(10);
    (void)garbage;
    int32_t live = memory::live_nodes();
    gc::ProtectNode root(&outer);
    for (int round = 0; round < 3; round++) gc::collect();
    EXPECT_EQ(memory::live_nodes(), live - 1);
    for (uint32_t n : keep) EXPECT_TRUE(nodes::buffer(n)->flags & series_flags::in_use) << n;
    EXPECT_TRUE(holds_integers(values, 3) == false);  // cell 1 now holds the block
    EXPECT_TRUE(holds_integers(owned_block, 2));
    EXPECT_TRUE(holds_integers(map_cells, 4));
    EXPECT_TRUE(handle_registry::is_live(slot));
}

int finalized = 0;
void count_finalize(void*) { finalized++; }

TEST_F(Collector, UnreachableHandleIsFinalizedOnce) {
    int32_t kind = handle_registry::register_kind("test", count_finalize);
    int32_t slot = handle_registry::add(reinterpret_cast<void*>(0x20), kind);
    finalized = 0;
    Cell h = {type_handle, 0, 0, uint32_t(slot)};
    {
        gc::Protect root(&h);
        gc::collect();
        EXPECT_EQ(finalized, 0);
    }
    gc::collect();
    gc::collect();
    EXPECT_EQ(finalized, 1);
    EXPECT_FALSE(handle_registry::is_live(slot));
}

namespace {
size_t room_in_series_frames() {
    size_t room = 0;
    for (memory::SeriesFrame* f = memory::root.series_frames_head; f; f = f->next) room += size_t(f->end - f->free);
    return room;
}
}  // namespace

// Emptied frames are kept for the allocations that follow, so that a loop
// making and dropping values does not map and fault in fresh pages at every
// collection; past about one interval between collections they go back.
TEST_F(Collector, DeadFramesEmptyAndAreKeptUpToTheReserve) {
    for (int i = 0; i < 30; i++) memory::alloc_bytes(100000);  // two frames
    ASSERT_GE(memory::series_frame_count(), 2);
    gc::collect();
    int32_t kept = memory::series_frame_count();
    for (memory::SeriesFrame* f = memory::root.series_frames_head; f; f = f->next)
        EXPECT_EQ(f->free, f->data_start());
    for (int i = 0; i < 30; i++) memory::alloc_bytes(100000);
    EXPECT_EQ(memory::series_frame_count(), kept);

    for (int i = 0; i < 400; i++) memory::alloc_bytes(100000);  // 40 MB, dead
    gc::collect();
    EXPECT_LE(room_in_series_frames(), memory::min_collection_interval + memory::largest_frame_size);
    EXPECT_GE(room_in_series_frames(), memory::min_collection_interval);
}

TEST_F(Collector, DeepNestingIsMarkedWithoutRecursion) {
    constexpr int depth = 100000;
    Cell top;
    cell::make_series(&top, type_block, memory::alloc_cells(1));
    {
        gc::Protect root(&top);
        uint32_t inner = top.w2;
        for (int i = 0; i < depth; i++) {
            uint32_t next = memory::alloc_cells(1);
            cell::make_series(series::alloc_tail_cell(inner), type_block, next);
            inner = next;
        }
        int32_t live = memory::live_nodes();
        gc::collect();
        EXPECT_EQ(memory::live_nodes(), live);
        // Walk down: every level is still there.
        uint32_t at = top.w2;
        int levels = 0;
        while (nodes::buffer(at)->count() == 1) {
            at = series::cells_head(at)->w2;
            levels++;
        }
        EXPECT_EQ(levels, depth);
    }
    gc::collect();
    EXPECT_EQ(memory::live_nodes(), 0);
}

// Marking takes no memory it might not get: with the mark stack at a
// bound far below what a structure needs, every block it reaches is still
// scanned, wide or deep, and no buffer is left waiting for a scan.
TEST_F(Collector, MarkingReachesEverythingPastAFullMarkStack) {
    CoarserTorture coarser(64);
    struct Case {
        const char* shape;
        size_t bound;
    };
    for (const Case& c : {Case{"wide", 1}, Case{"wide", 7}, Case{"deep", 1}, Case{"deep", 3}}) {
        SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.bound));
        gc::collect();  // the case before's structure
        bool wide = std::strcmp(c.shape, "wide") == 0;
        constexpr int count = 3000;
        Cell top;
        cell::make_series(&top, type_block, memory::alloc_cells(wide ? count : 2));
        gc::Protect root(&top);
        uint32_t inner = top.w2;
        for (int i = 0; i < count; i++) {
            // Each level holds a block of integers and the next level.
            uint32_t leaf = integers(3);
            cell::make_series(series::alloc_tail_cell(inner), type_block, leaf);
            if (wide) continue;
            uint32_t next = memory::alloc_cells(2);
            cell::make_series(series::alloc_tail_cell(inner), type_block, next);
            inner = next;
        }
        integers(10);  // garbage, to show the sweep still frees
        int32_t live = memory::live_nodes() - 1;
        size_t was = gc::set_mark_stack_bound(c.bound);
        gc::collect();
        gc::set_mark_stack_bound(was);
        EXPECT_EQ(memory::live_nodes(), live);
        int leaves = 0;
        for (uint32_t at = top.w2; at;) {
            const Cell* cells = series::cells_head(at);
            uint32_t n = nodes::buffer(at)->cell_count();
            at = 0;
            for (uint32_t k = 0; k < n; k++) {
                uint32_t node = cells[k].w2;
                EXPECT_EQ(nodes::buffer(node)->flags & (series_flags::unscanned | series_flags::mark), 0u);
                if (nodes::buffer(node)->cell_count() == 3 && holds_integers(node, 3)) leaves++;
                else at = node;
            }
        }
        EXPECT_EQ(leaves, count);
    }
}

TEST_F(Collector, ShortLivedSeriesStayWithinBoundedMemory) {
    if (gc::torture()) GTEST_SKIP() << "a collection per allocation is too slow for ten million";
    gc::state.enabled = 1;
    // Growth is measured: what the process holds before (the libraries the
    // test program links, the sanitizers' shadow of them) is not the heap's.
    int64_t before = resident_bytes();
    int64_t peak = before;
    Cell kept;
    cell::make_series(&kept, type_block, integers(10));
    gc::Protect root(&kept);
    for (int i = 0; i < 10000000; i++) {
        uint32_t n = memory::alloc_cells(2);
        cell::make_integer(series::alloc_tail_cell(n), i);
        if (i % 500000 == 0) peak = std::max(peak, resident_bytes());
    }
    peak = std::max(peak, resident_bytes());
    // Ten million kept buffers would take 480 MB; the sanitizers' own
    // bookkeeping adds a few MB to the resident set.
    EXPECT_LT(peak - before, int64_t(VUM_SANITIZED ? 96 : 64) << 20);
    EXPECT_GT(gc::state.collections, 10);
    EXPECT_TRUE(holds_integers(kept.w2, 10));
}

TEST_F(Collector, ImagePixelsOutsideTheHeapAskForCollections) {
    if (gc::torture()) GTEST_SKIP() << "torture collects at every allocation anyway";
    gc::state.enabled = 1;
    image_record::init();
    int64_t before = resident_bytes();
    int32_t collections = gc::state.collections;
    // 20,000 dropped images of 40 KB: the heap holds only their small
    // records, so without the pixels counted no collection would come and
    // 800 MB would pile up.
    for (int i = 0; i < 20000; i++) {
        imaging::Pixels p;
        p.width = p.height = 100;
        p.bgra.assign(100 * 100 * 4, 0x7F);
        image_record::make(std::move(p), 0, false, false);
    }
    EXPECT_GT(gc::state.collections - collections, 10);
    // AddressSanitizer keeps up to 256 MB of freed blocks in quarantine;
    // still well under the 800 MB the dropped pixels would hold.
    EXPECT_LT(resident_bytes() - before, int64_t(VUM_SANITIZED ? 512 : 128) << 20);
}

TEST_F(Collector, GrowingLiveSetIsNotMarkedForEveryNewFrame) {
    if (gc::torture()) GTEST_SKIP() << "torture collects at every allocation";
    gc::state.enabled = 1;
    Cell kept;
    cell::make_series(&kept, type_block, memory::alloc_cells(16));
    gc::Protect root(&kept);
    // 64 MB that all stay live, in 32 frames' worth of buffers: the heap
    // doubles between collections instead of collecting per frame.
    for (int i = 0; i < 640; i++) {
        uint32_t n = memory::alloc_bytes(100000);
        cell::make_series(series::alloc_tail_cell(kept.w2), type_binary, n);
    }
    EXPECT_LE(gc::state.collections, 6);
    EXPECT_EQ(nodes::buffer(kept.w2)->count(), 640u);
}

// The sweep gives dead nodes back to the frames they came from, whose
// counts say which frames are empty enough to give back: after series spread
// over several node frames die, their buffers lying in an order that goes
// back and forth between the frames, every frame counts exactly its survivors, and new series take the
// freed nodes, the one freed last first, before any new frame is made.
TEST_F(Collector, SweptNodesGoBackToTheirOwnFrames) {
    int32_t n = memory::node_frame_capacity * 5 / 2;
    std::vector<uint32_t> made(size_t(n), 0);
    for (int32_t i = 0; i < n; i++) made[size_t(i)] = memory::alloc_bytes(8);
    // Each grows into a new buffer, taking turns between the frames, so
    // that the sweep meets the frames in turn.
    int32_t capacity = memory::node_frame_capacity;
    for (int32_t j = 0; j < capacity; j++)
        for (int32_t i = j; i < n; i += capacity) memory::expand(made[size_t(i)], 32);
    uint32_t keep = memory::alloc_cells(64);
    Cell root;
    cell::make_series(&root, type_block, keep);
    gc::Protect guard(&root);
    std::vector<uint32_t> survivors;
    for (int32_t i = 0; i < n; i += memory::node_frame_capacity / 3) {
        survivors.push_back(made[size_t(i)]);
        cell::make_series(series::alloc_tail_cell(keep), type_string, made[size_t(i)]);
    }
    int32_t frames = memory::node_frame_count();
    gc::collect();
    int32_t live = 0;
    for (memory::NodeFrame* f = memory::root.node_frames_head; f; f = f->next) {
        int32_t in_frame = 0;
        for (uint32_t node : survivors) in_frame += f->holds(node) ? 1 : 0;
        if (f->holds(keep)) in_frame++;
        EXPECT_EQ(f->used, in_frame) << "frame " << f->index;
        live += f->used;
    }
    EXPECT_EQ(live, int32_t(survivors.size()) + 1);
    EXPECT_EQ(memory::live_nodes(), live);
    uint32_t again = memory::alloc_bytes(8);
    memory::NodeFrame* first = memory::node_frame_of(again);
    ASSERT_NE(first, nullptr);
    uint32_t highest_dead = 0;
    for (uint32_t node : made)
        if (first->holds(node) && std::find(survivors.begin(), survivors.end(), node) == survivors.end())
            highest_dead = std::max(highest_dead, node);
    EXPECT_EQ(again, highest_dead);
    for (int32_t i = 1; i < n - int32_t(survivors.size()); i++) memory::alloc_bytes(8);
    EXPECT_LE(memory::node_frame_count(), frames);
}

// A series given back at once: the last one made leaves its node and its
// buffer to the next series made, and its count towards the next
// collection; one with another made after it leaves a dead buffer that the
// collection steps over, its neighbours whole.
TEST_F(Collector, FreshSeriesGivenBackAtOnce) {
    uint32_t keep = memory::alloc_cells(8);
    Cell root;
    cell::make_series(&root, type_block, keep);
    gc::Protect guard(&root);
    auto text = [](char fill) {
        uint32_t node = memory::alloc_bytes(16);
        SeriesBuffer* b = nodes::buffer(node);
        std::memset(b->data(), fill, 16);
        b->tail = 16;
        return node;
    };
    size_t counted = memory::root.allocated_since_collection;
    int32_t live = memory::live_nodes();
    uint32_t last = text('a');
    SeriesBuffer* at = nodes::buffer(last);
    memory::release_fresh(last);
    EXPECT_EQ(memory::root.allocated_since_collection, counted);
    EXPECT_EQ(memory::live_nodes(), live);
    EXPECT_EQ(text('b'), last);
    EXPECT_EQ(nodes::buffer(last), at);
    cell::make_series(series::alloc_tail_cell(keep), type_string, last);

    uint32_t earlier = text('c');
    SeriesBuffer* dead = nodes::buffer(earlier);
    uint32_t later = text('d');
    cell::make_series(series::alloc_tail_cell(keep), type_string, later);
    counted = memory::root.allocated_since_collection;
    memory::release_fresh(earlier);
    EXPECT_EQ(memory::root.allocated_since_collection, counted);
    EXPECT_FALSE(dead->flags & series_flags::in_use);
    EXPECT_EQ(dead->node, 0u);
    EXPECT_EQ(memory::live_nodes(), live + 2);
    gc::state.enabled = 1;
    gc::collect();
    EXPECT_EQ(memory::live_nodes(), live + 2);
    for (auto [node, fill] : {std::pair{last, 'b'}, std::pair{later, 'd'}}) {
        SeriesBuffer* b = nodes::buffer(node);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->node, node);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data()), b->tail - b->head), std::string(16, fill));
    }
}

TEST_F(Collector, TortureMovesEveryLiveBuffer) {
    gc::set_torture(1);
    gc::state.enabled = 1;
    Cell a, b;
    cell::make_series(&a, type_block, integers(20));
    gc::Protect root_a(&a);
    SeriesBuffer* first = nodes::buffer(a.w2);
    cell::make_series(&b, type_block, integers(20));  // each allocation collects
    gc::Protect root_b(&b);
    EXPECT_NE(nodes::buffer(a.w2), first);
    EXPECT_TRUE(holds_integers(a.w2, 20));
    EXPECT_TRUE(holds_integers(b.w2, 20));
    gc::set_torture(saved_torture);
}

// A pointer left into a buffer's old place must fault, not read what was
// there: the old copy is kept for the next one, but unreadable.
TEST_F(Collector, TortureLeavesNoReadableOldCopy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gc::set_torture(1);
    gc::state.enabled = 1;
    Cell a, b;
    cell::make_series(&a, type_block, integers(20));
    gc::Protect root_a(&a);
    auto* first = reinterpret_cast<volatile uint32_t*>(nodes::buffer(a.w2));
    cell::make_series(&b, type_block, integers(20));
    gc::Protect root_b(&b);
    ASSERT_NE(reinterpret_cast<SeriesBuffer*>(const_cast<uint32_t*>(first)), nodes::buffer(a.w2));
    EXPECT_DEATH(std::printf("%u\n", unsigned(*first)), "");
    gc::set_torture(saved_torture);
}

TEST_F(Collector, MarkCallbacksAddRoots) {
    static uint32_t extra = 0;
    extra = integers(5);
    auto callback = [] { gc::mark_series_cells(extra); };
    gc::add_mark_callback(callback);
    gc::collect();
    EXPECT_TRUE(holds_integers(extra, 5));
    gc::remove_mark_callback(callback);
    gc::collect();
    EXPECT_EQ(memory::live_nodes(), 0);
}

}  // namespace
