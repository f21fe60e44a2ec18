/*
 * Reads files into a caller's buffer, lists folders and answers small questions about paths, each
 * a thin layer over the POSIX calls. The general read_file fills a ReadTarget through grow(),
 * which may move the buffer, so every write into it goes through the pointer grow() last returned.
 * The string form wraps a StringTarget around that read and then cuts the string back to what was
 * read with finish(). The other functions stand alone and report failure by their return value.
 */
#include "platform/file-system.h"
#include "platform/file-descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace vum::platform {

namespace {

// The most one read into the buffer asks for, and the least a full buffer grows by.
constexpr size_t chunk_size = size_t(64) << 10;

ssize_t read_some(int fd, char* into, size_t length) {
    ssize_t n;
    do n = ::read(fd, into, length);
    while (n < 0 && errno == EINTR);
    return n;
}

// Moves to byte `seek`: by seeking where the file allows it, else by
// reading the bytes before it. False when the file fails; reaching its end
// first is no failure (nothing is left to read).
bool position_at(int fd, int64_t seek) {
    if (seek <= 0) return true;
    if (lseek(fd, off_t(seek), SEEK_SET) >= 0) return true;
    // Only a file that cannot seek is read forward and its bytes dropped; any other seek failure
    // fails the read.
    if (errno != ESPIPE) return false;
    char scratch[4096];
    while (seek > 0) {
        ssize_t n = read_some(fd, scratch, size_t(std::min<int64_t>(seek, int64_t(sizeof scratch))));
        if (n < 0) return false;
        if (n == 0) return true;
        seek -= n;
    }
    return true;
}

bool is_directory_at(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

ReadStatus read_file(const char* path, int64_t seek, int64_t part, int64_t limit, ReadTarget& out, size_t* length) {
    *length = 0;
    Descriptor fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return ReadStatus::cannot_open;
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return ReadStatus::cannot_open;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return ReadStatus::cannot_open;
    }
    if (!position_at(fd.get(), seek)) return ReadStatus::cannot_open;
    // A negative part reads to the end.
    const int64_t wanted = part < 0 ? INT64_MAX : part;
    char* data = nullptr;
    size_t capacity = 0;
    // A size the file reports is the buffer's size and an early answer to
    // the limit; what the reads give is what counts.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // Example: a 1000-byte file read from byte 200 with part 500 expects min(800, 500) = 500
        // bytes, and fails at once when the limit is below that.
        int64_t expected = std::min(std::max<int64_t>(0, int64_t(info.st_size) - std::max<int64_t>(seek, 0)), wanted);
        if (expected > limit) return ReadStatus::too_long;
        if (expected > 0) {
            data = out.grow(0, size_t(expected));
            capacity = size_t(expected);
        }
    }
    size_t got = 0;
    while (int64_t(got) < wanted) {
        if (got < capacity) {
            size_t room = std::min(capacity - got, size_t(std::min<int64_t>(wanted - int64_t(got), int64_t(chunk_size))));
            ssize_t n = read_some(fd.get(), data + got, room);
            if (n < 0) return ReadStatus::cannot_open;
            if (n == 0) break;
            got += size_t(n);
            continue;
        }
        // The buffer is full: a small read tells its end from more bytes,
        // and only more bytes make it grow.
        char scratch[16384];
        ssize_t n = read_some(fd.get(), scratch, size_t(std::min<int64_t>(wanted - int64_t(got), int64_t(sizeof scratch))));
        if (n < 0) return ReadStatus::cannot_open;
        if (n == 0) break;
        if (int64_t(got) + n > limit) return ReadStatus::too_long;
        // Example: a file that reports size 0, as many under /proc do, reaches here with capacity
        // 0; a 100-byte read makes next max(0, 65536) = 65536, cut to the limit or the part when
        // smaller. Either is still at least got + n: that sum was just checked against the limit,
        // and the read asked for no more than the part left.
        size_t next = std::max(capacity * 2, capacity + chunk_size);
        next = size_t(std::min<int64_t>({int64_t(next), limit, wanted}));
        // grow may move the buffer, so data is taken anew; got is the count of bytes it must keep.
        data = out.grow(got, next);
        capacity = next;
        std::memcpy(data + got, scratch, size_t(n));
        got += size_t(n);
    }
    *length = got;
    return ReadStatus::ok;
}

namespace {
class StringTarget final : public ReadTarget {
public:
    explicit StringTarget(std::string* out) : out_(out), base_(out->size()) {}
    // resize keeps the bytes already there, so the count to keep is not needed.
    char* grow(size_t, size_t size) override {
        out_->resize(base_ + size);
        return out_->data() + base_;
    }
    // On a failed read the length is 0, so the string returns to what it held before the read.
    void finish(size_t length) { out_->resize(base_ + length); }

private:
    std::string* out_;
    size_t base_;
};
}  // namespace

ReadStatus read_file(const char* path, int64_t seek, int64_t part, int64_t limit, std::string* out) {
    StringTarget target(out);
    size_t length = 0;
    ReadStatus status = read_file(path, seek, part, limit, target, &length);
    target.finish(length);
    return status;
}

bool list_directory(const char* path, std::vector<DirectoryEntry>* entries) {
    DIR* dir = opendir(path);
    if (!dir) return false;
    std::string base(path);
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool directory = e->d_type == DT_DIR;
        // A link or an unreported type is settled by stat, which follows links: a link to a folder
        // counts as a folder, a broken link as none.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) directory = is_directory_at(base + e->d_name);
        entries->push_back({e->d_name, directory});
    }
    closedir(dir);
    // The whole vector is sorted by byte order of the names, entries it held before the call among
    // them.
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

bool remove_path(const char* path, bool directory) { return (directory ? rmdir(path) : unlink(path)) == 0; }

bool rename_path(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool path_facts(const char* path, PathFacts* facts) {
    struct stat info;
    // stat follows symbolic links, so these are the facts of the file a link leads to.
    if (stat(path, &info) != 0) return false;
    facts->directory = S_ISDIR(info.st_mode);
    facts->regular = S_ISREG(info.st_mode);
    facts->size = int64_t(info.st_size);
    facts->modified_seconds = int64_t(info.st_mtim.tv_sec);
    facts->modified_nanoseconds = int32_t(info.st_mtim.tv_nsec);
    return true;
}

int64_t readable_file_size(const char* path) {
    // O_NONBLOCK keeps the open of a pipe with no writer from waiting. The result is -1 when the
    // path cannot be opened or examined, and -2 when it is no regular file.
    Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return -1;
    return S_ISREG(info.st_mode) ? int64_t(info.st_size) : -2;
}

}  // namespace vum::platform
