#include "memory/memory-manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/system-throw.h"
#include "memory-fixture.h"
#include "memory/raise-error.h"
#include "memory/series.h"

using namespace vum;

namespace {

using MemoryManager = MemoryTest;


TEST(Cell, LayoutAndHeaderBits) {
    EXPECT_EQ(sizeof(Cell), 16u);
    Cell c{};
    cell::make_integer(&c, 5);
    c.header |= cell::flag_new_line;
    cell::set_type(&c, type_float);
    EXPECT_EQ(cell::type(&c), type_float);
    EXPECT_TRUE(cell::has_new_line(&c));
    cell::clear_new_line(&c);
    EXPECT_EQ(c.header, uint32_t(type_float));
    cell::set_double(&c, -0.1);
    EXPECT_EQ(cell::get_double(&c), -0.1);
    Cell d{};
    EXPECT_EQ(cell::copy(&c, &d), &d);
    EXPECT_EQ(std::memcmp(&c, &d, 16), 0);
}

TEST_F(MemoryManager, BufferHeadsAndRoom) {
    struct Case {
        int32_t count, unit, offset;
        uint32_t size, head;
    } cases[] = {
        {4, 16, -1, 64, 32},  // centred
        {3, 16, -1, 48, 16},  // centred on a whole cell
        {0, 1, 0, 0, 0},
        {5, 1, 0, 16, 0},
        {17, 1, 4, 32, 4},
        {3, 4, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SeriesBuffer* b = memory::alloc_buffer(c.count, c.unit, c.offset);
        EXPECT_EQ(b->size, c.size);
        EXPECT_EQ(b->head, c.head);
        EXPECT_EQ(b->tail, c.head);
        EXPECT_EQ(b->unit(), uint32_t(c.unit));
        EXPECT_EQ(bool(b->flags & series_flags::centred), c.offset == -1);
        EXPECT_TRUE(b->flags & series_flags::in_use);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data()) % 16, 0u);
    }
    EXPECT_EQ(nodes::buffer(memory::alloc_bytes(0))->size, 16u);
    EXPECT_EQ(nodes::buffer(memory::alloc_units(0, 4))->size, 16u);  // room for 4 units
    EXPECT_EQ(nodes::buffer(memory::alloc_units(0, 2))->size, 16u);
    uint32_t unset = memory::alloc_cells_unset(2);
    SeriesBuffer* b = nodes::buffer(unset);
    EXPECT_EQ(b->count(), 0u);
    EXPECT_EQ(reinterpret_cast<Cell*>(b->data())[1].header, uint32_t(type_unset));
    uint32_t filled = memory::alloc_bytes_filled(20, 0xAA);
    EXPECT_EQ(nodes::buffer(filled)->data()[31], 0xAA);
}

// A series is made in memory a dead one may have used: every header word
// is written, whichever way the allocator takes (small ones bump the
// current frames at once, larger ones take the general path).
TEST_F(MemoryManager, SeriesHeadersOverUsedMemory) {
    struct Case {
        int32_t count, unit;
        uint32_t size;
    } cases[] = {
        {0, 1, 0}, {1, 1, 16}, {17, 1, 32}, {3, 2, 16}, {5, 4, 32}, {2, 8, 16},
        {1, 16, 16}, {256, 16, 4096}, {4096, 1, 4096}, {4097, 1, 4112},
    };
    for (const Case& c : cases) {
        memory::SeriesFrame* f = memory::root.current_series_frame;
        if (f) std::memset(f->free, 0xFF, std::min<size_t>(size_t(f->end - f->free), c.size + 64));
        int32_t used = memory::live_nodes();
        uint32_t node = memory::alloc_series(c.count, c.unit, 0);
        SeriesBuffer* b = nodes::buffer(node);
        EXPECT_EQ(b->node, node) << c.count << " x " << c.unit;
        EXPECT_EQ(b->size, c.size) << c.count << " x " << c.unit;
        EXPECT_EQ(b->head, 0u);
        EXPECT_EQ(b->tail, 0u);
        EXPECT_EQ(b->spare, 0u);
        EXPECT_EQ(b->flags, uint32_t(c.unit) | series_flags::in_use | series_flags::made);
        EXPECT_EQ(memory::live_nodes(), used + 1);
    }
}

TEST_F(MemoryManager, FullBlockDoublesOnTailCell) {
    uint32_t node = memory::alloc_cells(2);
    series::alloc_tail_cell(node);
    series::alloc_tail_cell(node);
    SeriesBuffer* old = nodes::buffer(node);
    EXPECT_EQ(old->size, 32u);
    Cell* c = series::alloc_tail_cell(node);
    SeriesBuffer* grown = nodes::buffer(node);
    EXPECT_NE(grown, old);
    EXPECT_EQ(grown->size, 64u);
    EXPECT_EQ(grown->count(), 3u);
    EXPECT_EQ(grown->node, node);
    EXPECT_EQ(old->node, 0u);
    EXPECT_FALSE(old->flags & series_flags::in_use);
    EXPECT_EQ(cell::type(c), type_unset);
    EXPECT_TRUE(holds_integers(integers(100), 100));
}

TEST_F(MemoryManager, EmptyBlockGrowsOnItsFirstCell) {
    uint32_t node = memory::alloc_cells(0);
    EXPECT_EQ(nodes::buffer(node)->size, 0u);
    cell::make_integer(series::alloc_tail_cell(node), 0);
    EXPECT_TRUE(holds_integers(node, 1));
}

TEST_F(MemoryManager, TailBytesGrowth) {
    uint32_t node = memory::alloc_bytes(16);
    std::memcpy(series::alloc_tail_bytes(node, 10), "0123456789", 10);
    // More than the whole size: 2n.
    series::alloc_tail_bytes(node, 40);
    EXPECT_EQ(nodes::buffer(node)->size, 80u);
    // Less than the size but past the end: twice the size.
    series::alloc_tail_bytes(node, 40);
    EXPECT_EQ(nodes::buffer(node)->size, 160u);
    EXPECT_EQ(std::memcmp(nodes::buffer(node)->head_ptr(), "0123456789", 10), 0);
    EXPECT_EQ(nodes::buffer(node)->count(), 90u);
}

TEST_F(MemoryManager, ExpandSizesAndErrors) {
    uint32_t node = memory::alloc_bytes(32);
    std::memcpy(series::alloc_tail_bytes(node, 3), "abc", 3);
    nodes::buffer(node)->head = 1;  // content off the data start
    SeriesBuffer* b = memory::expand_copy(node, 0);
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(b->head, 0u);
    EXPECT_EQ(std::memcmp(b->head_ptr(), "bc", 2), 0);
    b = memory::expand_fill(node, 128, 0x5A);
    EXPECT_EQ(b->data()[64], 0x5A);
    EXPECT_EQ(b->data()[127], 0x5A);
    EXPECT_STREQ(raised([&] { memory::expand(node, -5); }), "no-memory");
    EXPECT_STREQ(raised([&] { memory::alloc_cells(-1); }), "no-memory");
    EXPECT_STREQ(raised([&] { memory::alloc_bytes(0x7FFFFFF0); }), "no-memory");
    EXPECT_STREQ(raised([&] { memory::alloc_units(4, 3); }), "no-memory");
}

TEST_F(MemoryManager, CopiesKeepUnitAndDropOwned) {
    uint32_t node = memory::alloc_units(8, 4);
    auto* w = reinterpret_cast<uint32_t*>(series::alloc_tail_bytes(node, 16));
    for (uint32_t i = 0; i < 4; i++) w[i] = 100 + i;
    memory::set_flags(node, series_flags::owned);
    uint32_t part = series::copy_part(node, 1, 2);
    SeriesBuffer* p = nodes::buffer(part);
    EXPECT_EQ(p->unit(), 4u);
    EXPECT_FALSE(p->flags & series_flags::owned);
    EXPECT_EQ(p->count(), 2u);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(p->head_ptr())[0], 101u);
    EXPECT_EQ(nodes::buffer(series::copy_part(node, 3, 9))->count(), 1u);  // clipped
    uint32_t whole = memory::copy_bytes(node);
    EXPECT_EQ(nodes::buffer(whole)->count(), 4u);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(nodes::buffer(whole)->head_ptr())[3], 103u);
}

// Short copies take their own moves, longer ones the library's; every
// length either side of their limits, from every start, copies exactly the
// elements asked for and keeps the unit, whether the bump places the copy
// or, under torture, the general path does.
TEST_F(MemoryManager, CopiesOfShortPartsAtEveryLengthAndStart) {
    for (int32_t unit : {1, 2, 4}) {
        for (int32_t stride : {0, 1}) {
            gc::set_torture(stride);
            gc::state.enabled = stride;
            uint32_t node = memory::alloc_units(40 / unit, unit);
            gc::ProtectNode keep(&node);
            uint8_t* bytes = series::alloc_tail_bytes(node, 40);
            for (int i = 0; i < 40; i++) bytes[i] = uint8_t(i + 1);
            int32_t elements = 40 / unit;
            for (int32_t start = 0; start <= elements; start++)
                for (int32_t count = 0; count <= 24 / unit; count++) {
                    uint32_t part = series::copy_part(node, start, count);
                    SeriesBuffer* p = nodes::buffer(part);
                    int32_t expected = std::min(count, elements - start);
                    ASSERT_EQ(p->unit(), uint32_t(unit));
                    ASSERT_EQ(p->head, 0u);
                    ASSERT_EQ(p->count(), uint32_t(expected)) << unit << " " << start << " " << count;
                    for (int32_t i = 0; i < expected * unit; i++)
                        ASSERT_EQ(p->data()[i], uint8_t(start * unit + i + 1)) << unit << " " << start << " " << count;
                }
        }
    }
    gc::state.enabled = 0;
    gc::set_torture(saved_torture);
}

TEST_F(MemoryManager, SeriesFrameSizesAndBigFrames) {
    memory::alloc_bytes(100);
    ASSERT_EQ(memory::series_frame_count(), 1);
    memory::SeriesFrame* first = memory::root.series_frames_head;
    EXPECT_EQ(first->end - first->data_start(), 1 << 20);
    // Fill the first frame: the next one has 2 MB.
    while (memory::series_frame_count() == 1) memory::alloc_bytes(100000);
    for (memory::SeriesFrame* f = memory::root.series_frames_head; f; f = f->next) {
        if (f != first) {
            EXPECT_EQ(f->end - f->data_start(), 2 << 20);
        }
    }
    // A buffer whose size and header reach 2 MB goes to a frame of its own.
    uint32_t big = memory::alloc_bytes((2 << 20) - memory::buffer_overhead);
    EXPECT_TRUE(nodes::buffer(big)->flags & series_flags::big);
    EXPECT_EQ(memory::big_frame_count(), 1);
    uint32_t small = memory::alloc_bytes((2 << 20) - memory::buffer_overhead - 16);
    EXPECT_FALSE(nodes::buffer(small)->flags & series_flags::big);
}

// A buffer in a big frame of its own grows with its frame: its content
// reads the same from head 0 as a copy into a new buffer would, the tail
// filled where asked, and no old frame is left behind or lost.
TEST_F(MemoryManager, BigFrameGrowsKeepingContentAndList) {
    struct Case {
        uint32_t head;
        bool fill;
    } cases[] = {{0, false}, {0, true}, {48, false}, {48, true}};
    constexpr int32_t start = 3 << 20;
    for (const Case& c : cases) {
        uint32_t before = memory::alloc_bytes(start);  // big frames on both sides of the one that grows
        uint32_t node = memory::alloc_bytes(start);
        uint32_t after = memory::alloc_bytes(start);
        SeriesBuffer* b = nodes::buffer(node);
        for (int32_t i = 0; i < start; i++) b->data()[i] = uint8_t(i * 7);
        b->head = c.head;
        b->tail = uint32_t(start);
        b->spare = 77;
        int32_t frames = memory::big_frame_count();
        size_t os_bytes = memory::root.os_bytes;
        size_t counted = memory::root.allocated_since_collection;
        b = c.fill ? memory::expand_fill(node, 4 * start, 0x5A) : memory::expand_copy(node, 0);
        EXPECT_EQ(b, nodes::buffer(node));
        EXPECT_EQ(b->node, node);
        EXPECT_EQ(b->size, c.fill ? uint32_t(4 * start) : uint32_t(2 * start));
        EXPECT_EQ(b->head, 0u);
        EXPECT_EQ(b->tail, uint32_t(start) - c.head);
        EXPECT_EQ(b->spare, 77u);
        EXPECT_TRUE(b->flags & series_flags::big);
        bool same = true;
        for (uint32_t i = c.head; i < uint32_t(start); i++) same = same && b->data()[i - c.head] == uint8_t(i * 7);
        EXPECT_TRUE(same) << c.head << (c.fill ? " fill" : " copy");
        if (c.fill) {
            EXPECT_EQ(b->data()[start], 0x5A);
            EXPECT_EQ(b->data()[4 * start - 1], 0x5A);
        }
        // Torture moves every growth through the allocator, which leaves the
        // old frame for a collection to find.
        // The pacing counts only what the frame gained, no old frame being
        // left behind.
        if (!gc::torture()) {
            EXPECT_EQ(memory::big_frame_count(), frames);
            EXPECT_EQ(memory::root.allocated_since_collection - counted, size_t(b->size) - size_t(start));
        }
        EXPECT_GT(memory::root.os_bytes, os_bytes);
        // The list still reaches the three frames, each linked both ways.
        int32_t reached = 0;
        for (memory::BigFrame* f = memory::root.big_frames_head; f; f = f->next) {
            if (f->next) {
                EXPECT_EQ(f->next->prev, f);
            }
            for (uint32_t n : {before, node, after}) reached += f->buffer() == nodes::buffer(n);
        }
        EXPECT_EQ(reached, 3);
        EXPECT_EQ(nodes::buffer(before)->size, uint32_t(start));
        EXPECT_EQ(nodes::buffer(after)->size, uint32_t(start));
    }
}

// The kernel's flags for the mapping that holds `at`, as /proc/self/smaps
// lists them ("rd wr mr ..."); empty when no mapping holds it.
static std::string mapping_flags(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find('-') < line.find(' '))
            inside = from <= address && address < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return {};
}

// A big frame's pages come in large pages where the kernel has them (a
// fresh 200 MB body spent most of its time in 4 KB page faults), and keep
// the advice when the frame grows, in place or moved, and through the
// moves of torture. The frame starts on a large page's boundary and moves
// only to another, where the kernel moves its large pages whole rather
// than splitting them. Frames of small buffers are left as they are.
TEST_F(MemoryManager, BigFramesAskForLargePages) {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages here";
    constexpr uintptr_t large_page = 2 << 20;
    auto frame_start = [](const SeriesBuffer* b) {
        return reinterpret_cast<uintptr_t>(reinterpret_cast<const memory::BigFrame*>(b) - 1) - 16;
    };
    constexpr int32_t start = 6 << 20;
    uint32_t node = memory::alloc_bytes(start);
    SeriesBuffer* b = nodes::buffer(node);
    EXPECT_NE(mapping_flags(b->data() + start / 2).find(" hg "), std::string::npos) << mapping_flags(b->data());
    EXPECT_EQ(frame_start(b) % large_page, 0u);
    for (int grown = 0; grown < 3; grown++) {
        memory::alloc_bytes(start);  // a frame that may take the room after this one
        b = memory::expand_copy(node, 0);
        EXPECT_NE(mapping_flags(b->data() + b->size - 1).find(" hg "), std::string::npos) << "after growth " << grown;
        EXPECT_EQ(frame_start(b) % large_page, 0u) << "after growth " << grown;
    }
    uint32_t small = memory::alloc_bytes(1000);
    EXPECT_EQ(mapping_flags(nodes::buffer(small)->data()).find(" hg "), std::string::npos);
}

// One figure of /proc/self/smaps ("Rss", "AnonHugePages", "Size") for the
// mapping that holds `at`, in kB; -1 when no mapping holds it.
static long mapping_kb(const void* at, const std::string& field) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        long kb = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find('-') < line.find(' '))
            inside = from <= address && address < to;
        else if (inside && line.rfind(field + ":", 0) == 0 && std::sscanf(line.c_str() + field.size() + 1, "%ld", &kb) == 1)
            return kb;
    }
    return -1;
}

// The kernel's count of large page faults it served with small pages.
static long large_page_fallbacks() {
    std::ifstream vmstat("/proc/vmstat");
    for (std::string name; vmstat >> name;) {
        long n = 0;
        vmstat >> n;
        if (name == "thp_fault_fallback") return n;
    }
    return 0;
}

// A buffer filled to its end as it doubles, as a body of unknown length
// is, holds its bytes in large pages only: no page of the frame's first
// span was touched before the advice (its header once was), and no span
// lies only partly inside the mapping (its last one once did, and kept
// the small pages it had when the frame grew over it).
TEST_F(MemoryManager, BigFrameFilledAsItGrowsTakesNoSmallPages) {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(mode, modes);
    if (modes.find("[never]") != std::string::npos || modes.empty()) GTEST_SKIP() << "no large pages here";
    const long fallbacks = large_page_fallbacks();
    uint32_t node = memory::alloc_bytes(2 << 20);
    SeriesBuffer* b = nodes::buffer(node);
    for (int grown = 0; grown < 4; grown++) {
        std::memset(b->data() + b->tail, 0x5A, b->size - b->tail);
        b->tail = b->size;
        b = memory::expand_copy(node, 0);
    }
    std::memset(b->data() + b->tail, 0x5A, b->size - b->tail);
    const long size = mapping_kb(b->data(), "Size"), rss = mapping_kb(b->data(), "Rss");
    const long large = mapping_kb(b->data(), "AnonHugePages");
    if (large_page_fallbacks() != fallbacks) GTEST_SKIP() << "the kernel had no large page to give";
    EXPECT_EQ(size % 2048, 0) << size;
    EXPECT_GE(rss, long(b->size >> 10));
    EXPECT_EQ(large, rss) << "kB in large pages of the " << rss << " kB resident";
}

TEST_F(MemoryManager, NodesAreReusedFromTheirFrame) {
    uint32_t a = memory::alloc_node();
    uint32_t b = memory::alloc_node();
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(memory::live_nodes(), 2);
    memory::free_node(a);
    EXPECT_EQ(memory::alloc_node(), a);
    for (int i = 0; i < memory::node_frame_capacity; i++) memory::alloc_node();
    EXPECT_EQ(memory::node_frame_count(), 2);
}

TEST_F(MemoryManager, Statistics) {
    uint32_t block = memory::alloc_cells(4);
    memory::alloc_bytes(1000);
    memory::alloc_bytes((2 << 20));  // big
    gc::state.enabled = 1;
    Cell target;
    cell::make_series(&target, type_block, block);
    double used = memory::collect_stats(&target, 2);
    EXPECT_EQ(gc::state.enabled, 1);
    gc::state.enabled = 0;
    memory::collect_stats(nullptr, 1);
    EXPECT_EQ(gc::state.enabled, 0);
    EXPECT_GT(used, double(2 << 20));
    // [node frames] [series frames] [big frames] system-bytes heap-bytes
    SeriesBuffer* b = nodes::buffer(block);
    ASSERT_EQ(b->count(), 5u);
    auto* c = reinterpret_cast<Cell*>(b->head_ptr());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(cell::type(c + i), type_block);
        EXPECT_TRUE(cell::has_new_line(c + i));
    }
    Cell* node_frames = series::cells_mut(c[0].w2);
    Cell* first = series::cells_mut(node_frames[0].w2);
    EXPECT_EQ(cell::get_integer(first + 2), memory::node_frame_capacity);
    EXPECT_EQ(cell::get_integer(first + 0) + cell::get_integer(first + 1), memory::node_frame_capacity);
    EXPECT_EQ(nodes::buffer(c[2].w2)->count(), 1u);
    EXPECT_EQ(cell::type(c + 3), type_integer);
    EXPECT_GE(cell::get_integer(c + 3), cell::get_integer(c + 4));
}

// What is kept outside the collector's frames (a pixel store, a codec's
// buffer) shows in the bytes malloc holds while it is held, and leaves
// them when freed.
TEST_F(MemoryManager, MallocBytesCountWhatIsHeldOutsideTheFrames) {
    const size_t size = 8 << 20;
    double before = memory::malloc_bytes_in_use();
    char* held = static_cast<char*>(std::malloc(size));
    ASSERT_NE(held, nullptr);
    std::memset(held, 1, size);
    double during = memory::malloc_bytes_in_use();
    std::free(held);
    double after = memory::malloc_bytes_in_use();
    EXPECT_GE(during - before, double(size));
    EXPECT_LT(after - before, double(size / 2));
}

}  // namespace
