// Running out of memory as a script meets it: the error no-memory that a
// try frame catches, whether the node table, the frames or a C++
// container ran short; and a file read that asks for its size once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "datatype-fixture.h"
#include "memory/memory-manager.h"
#include "memory/catch-errors.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "platform/file-system.h"

using namespace vum;

namespace {

class MemoryLimitsTest : public DatatypeTest {};

// A table with room for one frame more than is made: the last frame is
// kept back for the error's own values, so the error can be made.
TEST_F(MemoryLimitsTest, AFullNodeTableIsNoMemoryAndTheWorkGoesOnAfterIt) {
    // Tens of thousands of allocations: collecting at each (the torture
    // switch) would take many minutes and show nothing more.
    struct Restore {
        size_t frames = memory::node_table_frames;
        int32_t stride = gc::torture_stride_now();
        ~Restore() {
            memory::node_table_frames = frames;
            gc::set_torture(stride);
        }
    } restore;
    gc::set_torture(0);
    memory::node_table_frames = size_t(memory::frames_made) + 2;

    Cell* kept = B({});
    const int most = int(memory::node_table_frames + 1) * memory::node_frame_capacity;
    Cell e = caught([&] {
        for (int i = 0; i < most; i++) {
            Cell s = string::make_cell(0);
            block_actions::append_copy(kept, &s);
        }
    });
    EXPECT_EQ(error_id(e), "no-memory");
    EXPECT_GT(block_actions::buffer_length(kept->w2), memory::node_frame_capacity / 2);
    EXPECT_LE(size_t(memory::node_frame_count()), memory::node_table_frames);

    // What was kept let go, the nodes come back.
    cell::make_none(kept);
    gc::collect();
    EXPECT_EQ(error_id(caught([&] {
                  for (int i = 0; i < 1000; i++) string::make_cell(0);
              })),
              "");
}

// A C++ allocation that fails under a catch point of language errors is
// the no-memory error there, as if raised where it failed.
TEST_F(MemoryLimitsTest, AFailedCppAllocationIsTheNoMemoryError) {
    // The sanitizers' allocator ends the process on a request it cannot
    // meet instead of failing it: nothing is left to catch there.
    if (VUM_SANITIZED) GTEST_SKIP() << "the sanitized allocator aborts instead of failing";
    Cell w = context::load_word("try");
    stack::Mark mark;
    stack::push_native_frame(&w);
    stack::push_try_frame(&w);
    uint32_t code = errors::catch_codes(sys::catch_guard, [] {
        std::vector<char> huge;
        huge.reserve(size_t(1) << 62);
    });
    ASSERT_EQ(code, sys::code_language_error);
    sys::clear_thrown();
    EXPECT_EQ(error_id(*stack::thrown_value()), "no-memory");
}

// A file of known size gets one buffer of that size; one that says no
// size (a pipe) grows as it is read.
TEST(ReadTargetTest, AFileOfKnownSizeAsksForItsSizeOnce) {
    class Counting final : public platform::ReadTarget {
    public:
        char* grow(size_t kept, size_t size) override {
            sizes.push_back(size);
            bytes.resize(size);
            (void)kept;
            return bytes.data();
        }
        std::vector<size_t> sizes;
        std::string bytes;
    };
    char path[] = "/tmp/vum-read-target-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string content(300000, 'x');
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);

    Counting whole;
    size_t length = 0;
    EXPECT_EQ(platform::read_file(path, 0, -1, INT32_MAX, whole, &length), platform::ReadStatus::ok);
    EXPECT_EQ(length, content.size());
    EXPECT_EQ(whole.sizes, std::vector<size_t>{content.size()});
    EXPECT_EQ(whole.bytes.substr(0, length), content);

    Counting part;
    EXPECT_EQ(platform::read_file(path, 1000, 5000, INT32_MAX, part, &length), platform::ReadStatus::ok);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(part.sizes, std::vector<size_t>{5000});

    std::string command = std::string("cat ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string from_pipe = "/proc/self/fd/" + std::to_string(fileno(pipe));
    Counting growing;
    EXPECT_EQ(platform::read_file(from_pipe.c_str(), 0, -1, INT32_MAX, growing, &length), platform::ReadStatus::ok);
    pclose(pipe);
    EXPECT_EQ(length, content.size());
    EXPECT_EQ(growing.bytes.substr(0, length), content);
    EXPECT_GT(growing.sizes.size(), 1u);
    std::remove(path);
}

}  // namespace
