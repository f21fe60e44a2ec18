// The POSIX layer under the file services, and the path form that makes a
// directory.
#include "platform/file-system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "io/files.h"

using namespace vum;

namespace {

// A folder of its own under /tmp, removed with what is in it.
class FileSystemTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, so each
    // test gets a folder of its own.
    void SetUp() override {
        char name[] = "/tmp/vum-file-system-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override {
        // The single quotes keep the shell from splitting or expanding the folder's path.
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string at(const char* name) const { return folder + "/" + name; }
    // Seek -1 without append replaces the whole file, as the write test below shows.
    void put(const char* name, const std::string& bytes) const {
        ASSERT_EQ(platform::write_file(at(name).c_str(), bytes.data(), bytes.size(), -1, false),
                  platform::WriteStatus::ok);
    }
    std::string get(const char* name) const {
        std::string out;
        // Seek 0 and part -1 read the whole file, and INT32_MAX keeps the size limit out of the
        // way.
        EXPECT_EQ(platform::read_file(at(name).c_str(), 0, -1, INT32_MAX, &out), platform::ReadStatus::ok);
        return out;
    }
    std::string folder;
};

TEST_F(FileSystemTest, ReadsFromASeekUpToAPart) {
    put("f", "0123456789");
    // part is a byte count from seek, with -1 meaning the rest. A part past the end stops there
    // (seek 7 with part 10 gives "789"), and a seek at or past the end gives empty text with ok,
    // not an error.
    struct Case {
        int64_t seek, part;
        const char* bytes;
    } cases[] = {
        {0, -1, "0123456789"}, {0, 0, ""}, {0, 3, "012"}, {7, -1, "789"},
        {7, 10, "789"},        {2, 3, "234"}, {10, -1, ""}, {50, 5, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(platform::read_file(at("f").c_str(), c.seek, c.part, INT32_MAX, &out), platform::ReadStatus::ok);
        EXPECT_EQ(out, c.bytes) << c.seek << " " << c.part;
    }
}

TEST_F(FileSystemTest, RefusesWhatPassesTheLimitWithOrWithoutAKnownSize) {
    put("f", std::string(100, 'x'));
    std::string out;
    EXPECT_EQ(platform::read_file(at("f").c_str(), 0, -1, 99, &out), platform::ReadStatus::too_long);
    EXPECT_EQ(out, "");  // known from the size, before reading
    // From seek 1 only 99 bytes remain, meeting the limit of 99 exactly, so a read equal to the
    // limit is allowed. The same holds for a part of 99 from the start.
    EXPECT_EQ(platform::read_file(at("f").c_str(), 1, -1, 99, &out), platform::ReadStatus::ok);
    EXPECT_EQ(out.size(), 99u);
    out.clear();
    EXPECT_EQ(platform::read_file(at("f").c_str(), 0, 99, 99, &out), platform::ReadStatus::ok);
    // A pipe tells no size: the limit is met while reading.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer gets its own thread because a pipe's buffer is far smaller than 200000 bytes, so
    // writing everything before reading would block.
    std::thread writer([&] {
        std::string bytes(200000, 'y');
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(ends[1], bytes.data() + at, bytes.size() - at);
            // Stops at the first failed or empty write rather than looping on it.
            if (n <= 0) break;
            at += size_t(n);
        }
        close(ends[1]);
    });
    // /proc/self/fd/N opens the pipe's read end by path, giving read_file, which takes a path, a
    // source with no size.
    std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    out.clear();
    // 200000 bytes against a limit of 150000: with no size to check first, the limit can only be
    // found passed while reading.
    EXPECT_EQ(platform::read_file(path.c_str(), 0, -1, 150000, &out), platform::ReadStatus::too_long);
    // What is left unread fits in the pipe: the writer ends on its own.
    writer.join();
    close(ends[0]);
}

TEST_F(FileSystemTest, SeeksAPipeByReadingPastTheBytes) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string bytes;
    // The bytes cycle through 26 letters, so the content at any offset depends on the offset
    // modulo 26.
    for (int i = 0; i < 100000; i++) bytes += char('a' + i % 26);
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(ends[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        close(ends[1]);
    });
    std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    std::string out;
    // A pipe cannot seek, so reaching offset 70001 means reading and dropping that many bytes. The
    // last 29999 are what comes back.
    EXPECT_EQ(platform::read_file(path.c_str(), 70001, -1, INT32_MAX, &out), platform::ReadStatus::ok);
    writer.join();
    close(ends[0]);
    EXPECT_EQ(out, bytes.substr(70001));
}

TEST_F(FileSystemTest, WritesReplacingAppendingOrFromAPosition) {
    put("f", "abcdef");
    // Seek 2 overwrites in place without truncating: "abcdef" becomes "abXYef".
    ASSERT_EQ(platform::write_file(at("f").c_str(), "XY", 2, 2, false), platform::WriteStatus::ok);
    EXPECT_EQ(get("f"), "abXYef");
    ASSERT_EQ(platform::write_file(at("f").c_str(), "gh", 2, -1, true), platform::WriteStatus::ok);
    EXPECT_EQ(get("f"), "abXYefgh");
    // Seeking to 10 in an 8-byte file leaves a gap that reads back as two zero bytes before "!",
    // 11 bytes in all.
    ASSERT_EQ(platform::write_file(at("f").c_str(), "!", 1, 10, false), platform::WriteStatus::ok);
    EXPECT_EQ(get("f"), std::string("abXYefgh\0\0!", 11));
    // Seek -1 without append truncates first, so the 11 bytes give way to "z".
    ASSERT_EQ(platform::write_file(at("f").c_str(), "z", 1, -1, false), platform::WriteStatus::ok);
    EXPECT_EQ(get("f"), "z");
    // A missing parent folder, and a folder as the target, both fail at the open.
    EXPECT_EQ(platform::write_file(at("no-dir/f").c_str(), "z", 1, -1, false), platform::WriteStatus::cannot_open);
    EXPECT_EQ(platform::write_file(folder.c_str(), "z", 1, -1, false), platform::WriteStatus::cannot_open);
}

// A device that opens but takes nothing: the failure is the write's, with
// the system's reason, in every mode.
TEST_F(FileSystemTest, AWriteThatFailsAfterTheOpenIsNoFailedOpen) {
    struct Case {
        int64_t seek;
        bool append;
    };
    // /dev/full opens but fails every write with ENOSPC. errno is cleared first so the check sees
    // only what write_file leaves.
    for (Case c : {Case{-1, false}, Case{-1, true}, Case{0, false}}) {
        errno = 0;
        EXPECT_EQ(platform::write_file("/dev/full", "x", 1, c.seek, c.append), platform::WriteStatus::cannot_write)
            << c.seek << " " << c.append;
        EXPECT_EQ(errno, ENOSPC);
    }
}

TEST_F(FileSystemTest, DirectoriesAreNeitherReadNorSizedAsFiles) {
    std::string out;
    EXPECT_EQ(platform::read_file(folder.c_str(), 0, -1, INT32_MAX, &out), platform::ReadStatus::cannot_open);
    // readable_file_size gives -1 for a missing path and -2 for something that exists but is not a
    // regular file, such as a folder.
    EXPECT_EQ(platform::readable_file_size(folder.c_str()), -2);
    EXPECT_EQ(platform::readable_file_size(at("missing").c_str()), -1);
    put("f", "abc");
    EXPECT_EQ(platform::readable_file_size(at("f").c_str()), 3);
    // A named pipe without a writer is not waited on.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::readable_file_size(at("fifo").c_str()), -2);
}

TEST_F(FileSystemTest, ListsEntriesSortedWithDirectoriesMarked) {
    put("b", "");
    ASSERT_EQ(mkdir(at("a").c_str(), 0700), 0);
    // Links are listed by what they point to: c, a link to a folder, counts as a directory, and d,
    // a link to a file, does not.
    ASSERT_EQ(symlink(at("a").c_str(), at("c").c_str()), 0);
    ASSERT_EQ(symlink(at("b").c_str(), at("d").c_str()), 0);
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_TRUE(platform::list_directory(folder.c_str(), &entries));
    ASSERT_EQ(entries.size(), 4u);
    const char* names[] = {"a", "b", "c", "d"};
    const bool directories[] = {true, false, true, false};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_EQ(entries[i].directory, directories[i]) << names[i];
    }
    // Listing a regular file fails with false.
    EXPECT_FALSE(platform::list_directory(at("b").c_str(), &entries));
}

TEST(FilePaths, DirectoryForms) {
    struct Case {
        const char* path;
        bool directory;
    } cases[] = {
        {"/", true},     {"a/", true},     {".", true},      {"..", true},    {"a/.", true},
        {"a/..", true},  {"", false},      {"a", false},     {"a.", false},   {"a..", false},
        {".a", false},   {"a/.b", false},  {"a\\", false},   {"...", false},  {"/tmp", false},
    };
    // A path has the directory form when it ends in '/' or its last part is exactly "." or "..". A
    // backslash is no separator, and "/tmp" does not qualify despite naming a folder, since only
    // the form counts.
    for (const Case& c : cases) EXPECT_EQ(files::is_directory_path(c.path), c.directory) << c.path;
}

}  // namespace
