#include "platform/file-system.h"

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

constexpr size_t chunk_size = size_t(64) << 10;

// A file descriptor closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // Keeps errno: the caller reports the failure that came before.
    ~Descriptor() {
        if (fd_ < 0) return;
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closing is where some file systems report a failed write.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

ssize_t read_some(int fd, char* into, size_t length) {
    ssize_t n;
    do n = ::read(fd, into, length);
    while (n < 0 && errno == EINTR);
    return n;
}

bool write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no progress and no reason: never taken as done
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Moves to byte `seek`: by seeking where the file allows it, else by
// reading the bytes before it. False when the file fails; reaching its end
// first is no failure (nothing is left to read).
bool position_at(int fd, int64_t seek) {
    if (seek <= 0) return true;
    if (lseek(fd, off_t(seek), SEEK_SET) >= 0) return true;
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
    const int64_t wanted = part < 0 ? INT64_MAX : part;
    char* data = nullptr;
    size_t capacity = 0;
    // A size the file reports is the buffer's size and an early answer to
    // the limit; what the reads give is what counts.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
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
        size_t next = std::max(capacity * 2, capacity + chunk_size);
        next = size_t(std::min<int64_t>({int64_t(next), limit, wanted}));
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
    char* grow(size_t, size_t size) override {
        out_->resize(base_ + size);
        return out_->data() + base_;
    }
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

namespace {
// What a whole write's new file beside the old one must be, or false when
// the write goes to the file in place: a file that is no regular one (a
// device, a pipe, /dev/stdout), one with other names (hard links keep
// seeing it), a link that names nothing yet, one its user may not write
// (the error is the file's own), one whose owner the new file could not
// keep.
struct Beside {
    std::string target;  // the file itself, a symbolic link followed
    bool existed = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// The name with its folder made absolute, its last part as it is.
std::string absolute_name(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return path;
    std::string whole = real;
    free(real);
    return whole == "/" ? "/" + last : whole + "/" + last;
}

// A name that is, or leads through symbolic links to, one of the system's
// own (/dev/stdout, /proc/self/fd/1): what it stands for may be a file of
// someone else's, a terminal or a pipe, written in place whatever it
// resolves to.
bool names_system_file(const char* path) {
    std::string at = path;
    for (int links = 0; links < 40; links++) {
        at = absolute_name(at);
        if (at.rfind("/dev/", 0) == 0 || at.rfind("/proc/", 0) == 0) return true;
        char target[4096];
        ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = 0;
        at = target[0] == '/' ? std::string(target) : at.substr(0, at.rfind('/') + 1) + target;
    }
    return true;
}

// The process's file mode mask, read without setting it: setting it to
// read it would give any file another thread makes meanwhile mode 0666.
mode_t process_umask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mode_t(mask);
    }
    mode_t mask = umask(0);  // a kernel too old to tell it
    umask(mask);
    return mask;
}

bool plan_beside(const char* path, Beside* plan) {
    if (names_system_file(path)) return false;
    struct stat info;
    if (lstat(path, &info) != 0) {
        if (errno != ENOENT) return false;
        // A new file takes what open would have given it.
        plan->target = path;
        plan->mode = 0666 & ~process_umask();
        return true;
    }
    plan->target = path;
    if (S_ISLNK(info.st_mode)) {
        char* real = realpath(path, nullptr);
        if (!real) return false;
        plan->target = real;
        free(real);
        if (stat(plan->target.c_str(), &info) != 0) return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1) return false;
    if (faccessat(AT_FDCWD, plan->target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    plan->existed = true;
    plan->mode = info.st_mode & 07777;
    plan->owner = info.st_uid;
    plan->group = info.st_gid;
    return true;
}

// The whole write as a new file beside the target, renamed over it once
// every byte is written and the file closed: a full disk, a kill or a
// failure at any step leaves the old file as it was (and no new one). False
// when the new file cannot be made there (a folder its user may not write
// to, a name too long for the suffix): the write is then made in place.
bool write_beside(const Beside& plan, const char* bytes, size_t length, WriteStatus* status) {
    std::string temporary = plan.target + ".XXXXXX";
    int made = mkostemp(temporary.data(), O_CLOEXEC);
    if (made < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG) return false;
        *status = WriteStatus::cannot_open;
        return true;
    }
    Descriptor fd(made);
    auto give_up = [&](WriteStatus failed) {
        const int error = errno;
        if (fd.valid()) fd.close();
        ::unlink(temporary.c_str());
        errno = error;
        *status = failed;
        return true;
    };
    bool owned = !plan.existed || (plan.owner == geteuid() && plan.group == getegid()) ||
                 fchown(fd.get(), plan.owner, plan.group) == 0;
    if (!owned) {
        fd.close();
        ::unlink(temporary.c_str());
        return false;
    }
    if (fchmod(fd.get(), plan.mode) != 0 || !write_all(fd.get(), bytes, length) || !fd.close() ||
        ::rename(temporary.c_str(), plan.target.c_str()) != 0)
        return give_up(WriteStatus::cannot_write);
    *status = WriteStatus::ok;
    return true;
}
}  // namespace

WriteStatus write_file(const char* path, const char* bytes, size_t length, int64_t seek, bool append) {
    bool whole = seek < 0 && !append;
    Beside plan;
    WriteStatus status;
    if (whole && plan_beside(path, &plan) && write_beside(plan, bytes, length, &status)) return status;
    struct stat info;
    bool existed = lstat(path, &info) == 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (whole) flags |= O_TRUNC;
    Descriptor fd(open(path, flags, 0666));
    if (!fd.valid()) return WriteStatus::cannot_open;
    // A file this write made and could not fill is not left behind.
    auto failed = [&] {
        const int error = errno;
        fd.close();
        if (!existed) ::unlink(path);
        errno = error;
        return WriteStatus::cannot_write;
    };
    if (seek >= 0 && lseek(fd.get(), off_t(seek), SEEK_SET) < 0) return failed();
    // A pipe or a terminal has no end to move to: it is written as it is.
    if (append && lseek(fd.get(), 0, SEEK_END) < 0 && errno != ESPIPE) return failed();
    if (!write_all(fd.get(), bytes, length)) return failed();
    if (!fd.close()) {
        const int error = errno;
        if (!existed) ::unlink(path);
        errno = error;
        return WriteStatus::cannot_write;
    }
    return WriteStatus::ok;
}

int replace_file(const char* path, const std::string& bytes, unsigned mode) {
    std::string target = path;
    if (char* real = realpath(path, nullptr)) {
        target = real;
        free(real);
    }
    struct stat old_file;
    if (stat(target.c_str(), &old_file) == 0) mode = old_file.st_mode & 07777;
    // The copy's name carries the process's id: one a killed save left is
    // told from another's save under way by whether its process lives.
    std::string temporary = target + "." + std::to_string(getpid()) + ".XXXXXX";
    Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) return errno;
    bool ok = fchmod(fd.get(), mode_t(mode)) == 0 && write_all(fd.get(), bytes.data(), bytes.size()) &&
              fsync(fd.get()) == 0;
    if (ok) ok = fd.close();
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (ok) return 0;
    const int error = errno;
    ::unlink(temporary.c_str());
    return error;
}

bool list_directory(const char* path, std::vector<DirectoryEntry>* entries) {
    DIR* dir = opendir(path);
    if (!dir) return false;
    std::string base(path);
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool directory = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) directory = is_directory_at(base + e->d_name);
        entries->push_back({e->d_name, directory});
    }
    closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

bool remove_path(const char* path, bool directory) { return (directory ? rmdir(path) : unlink(path)) == 0; }

bool rename_path(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool path_facts(const char* path, PathFacts* facts) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    facts->directory = S_ISDIR(info.st_mode);
    facts->regular = S_ISREG(info.st_mode);
    facts->size = int64_t(info.st_size);
    facts->modified_seconds = int64_t(info.st_mtim.tv_sec);
    facts->modified_nanoseconds = int32_t(info.st_mtim.tv_nsec);
    return true;
}

int64_t readable_file_size(const char* path) {
    Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return -1;
    return S_ISREG(info.st_mode) ? int64_t(info.st_size) : -2;
}

}  // namespace vum::platform
