// Every way the program puts new bytes in a file: a whole write (the
// language's write and save, the consoles' history and settings), a write
// from a position and an append. A whole write reaches only the file that
// open() of its path reaches, with the kernel's guards for sticky folders
// applied, and replaces it by a new file made beside it; where that cannot
// keep what the old file is (its other names, its owner, its attributes,
// a folder its user may not write), the file is written in place, its new
// room taken before a byte of it changes.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file-system.h"
#include "platform/file-descriptor.h"

namespace vum::platform {

// Within a namespace of its own: the file is built with others in one unit.
namespace replacing {
namespace {

bool write_all_at(int fd, const char* bytes, size_t length, off_t at) {
    while (length > 0) {
        ssize_t n = at < 0 ? ::write(fd, bytes, length) : ::pwrite(fd, bytes, length, at);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no progress and no reason: never taken as done
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
        if (at >= 0) at += n;
    }
    return true;
}

// Keeps errno across a step taken to undo another's effect.
template <typename Step>
void keeping_errno(Step step) {
    const int saved = errno;
    step();
    errno = saved;
}

// ---- Where a path leads ----

// The folder and last part of a name as it is written.
void split_name(const std::string& path, std::string* folder, std::string* last) {
    size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *last = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name with its folder made absolute, its last part as it is.
std::string absolute_name(const std::string& path) {
    std::string folder, last;
    split_name(path, &folder, &last);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return path;
    std::string whole = real;
    free(real);
    return whole == "/" ? "/" + last : whole + "/" + last;
}

// A name that is, or leads through symbolic links to, one of the system's
// own (/dev/stdout, /proc/self/fd/1): what it stands for may be a file of
// someone else's, a terminal or a pipe, written in place whatever it
// resolves to, emptied first as the shell's > empties it.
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

bool is_symbolic_link(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder an open file is named in, and its name there, as the kernel
// knows them; false when the name no longer leads to that very file (it
// was renamed or removed meanwhile, or no name can be told).
bool locate(int fd, const char* path, const struct stat& file, Descriptor* folder, std::string* name) {
    std::string real;
    char buffer[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && buffer[0] == '/') {
        real.assign(buffer, size_t(n));
    } else if (!is_symbolic_link(path)) {
        real = path;  // without /proc: the name itself, checked below
    } else if (char* resolved = realpath(path, nullptr)) {
        real = resolved;
        free(resolved);
    } else {
        return false;
    }
    std::string where;
    split_name(real, &where, name);
    if (name->empty() || *name == "." || *name == "..") return false;
    folder->reset(open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat named;
    return folder->valid() && fstatat(folder->get(), name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, file);
}

// ---- Copies made beside a file ----

// A copy's name: the file's, ".vum-", the id of the process that made it,
// "-" and six random letters or digits. A copy under that name exists only
// between its link and its rename, or where the file system cannot make a
// file without a name; one whose process has ended was left by a kill.
const char copy_marker[] = ".vum-";

std::string copy_name(const std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random))
        for (unsigned char& r : random) r = (unsigned char)std::rand();
    std::string copy = name + copy_marker + std::to_string(getpid()) + "-";
    for (unsigned char r : random) copy += letters[r % (sizeof letters - 1)];
    return copy;
}

// The id of the process that made `entry` as a copy of `name`, or 0 when
// the entry is no such copy.
long copy_maker(const std::string& entry, const std::string& name) {
    const std::string prefix = name + copy_marker;
    if (entry.size() < prefix.size() + 8 || entry.compare(0, prefix.size(), prefix) != 0) return 0;
    const size_t dash = entry.size() - 7;
    if (entry[dash] != '-') return 0;
    for (size_t i = dash + 1; i < entry.size(); i++)
        if (!std::isalnum((unsigned char)entry[i])) return 0;
    std::string id = entry.substr(prefix.size(), dash - prefix.size());
    if (id.empty() || id.size() > 9 || id[0] == '0' || id.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::strtol(id.c_str(), nullptr, 10);
}

// Removes the copies of `name` in the folder that a killed write left: a
// regular file of this user's, named as a copy is named, whose process no
// longer runs. Nothing else is touched.
void remove_copies_in(int folder, const std::string& name) {
    int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (dirent* e = readdir(dir)) {
        long maker = copy_maker(e->d_name, name);
        if (maker <= 0 || maker == long(getpid())) continue;
        struct stat info;
        if (fstatat(folder, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid() || info.st_nlink != 1)
            continue;
        if (::kill(pid_t(maker), 0) != 0 && errno == ESRCH) unlinkat(folder, e->d_name, 0);
    }
    closedir(dir);
}

// A file with no name in the folder where the file system makes one (a
// kill leaves nothing), else a new file under a copy's name. -1 with errno
// when neither can be made.
int make_copy(int folder, const std::string& name, mode_t mode, std::string* named) {
    named->clear();
    int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    remove_copies_in(folder, name);
    for (int tries = 0; tries < 100; tries++) {
        *named = copy_name(name);
        fd = openat(folder, named->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives a nameless copy a copy's name in its folder.
bool name_copy(int fd, int folder, const std::string& name, std::string* named) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 100; tries++) {
        *named = copy_name(name);
        if (linkat(AT_FDCWD, proc.c_str(), folder, named->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == ENOENT && linkat(fd, "", folder, named->c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) break;
    }
    named->clear();
    return false;
}

// ---- What a new file keeps of the old ----

std::vector<std::string> attribute_names(int fd) {
    std::vector<std::string> names;
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0) return names;
        std::string list(size_t(size), '\0');
        ssize_t got = flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return names;
        for (size_t at = 0; at < size_t(got);) {
            size_t end = list.find('\0', at);
            if (end == std::string::npos) end = size_t(got);
            if (end > at) names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
}

bool attribute_value(int fd, const std::string& name, std::string* value) {
    for (;;) {
        ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value->assign(size_t(size), '\0');
        ssize_t got = fgetxattr(fd, name.c_str(), value->data(), value->size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value->resize(size_t(got));
        return true;
    }
}

// The old file's extended attributes (its access control list and its
// security label among them) given to the copy, and none besides (a
// folder's default list may have given it one). False when one cannot be
// given: the copy would be less than the file.
bool copy_attributes(int from, int to) {
    std::vector<std::string> kept = attribute_names(from);
    for (const std::string& name : attribute_names(to))
        if (std::find(kept.begin(), kept.end(), name) == kept.end() && fremovexattr(to, name.c_str()) != 0 &&
            name.rfind("security.", 0) != 0)
            return false;
    std::string value, theirs;
    for (const std::string& name : kept) {
        if (!attribute_value(from, name, &value)) return false;
        if (attribute_value(to, name, &theirs) && theirs == value) continue;
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The copy made to be the file: its owner and group, its attributes, then
// its mode (setting the owner clears the set-id bits, and the mode updates
// an access list's mask). False when any of it cannot be given.
bool keep_ways(int old_file, const struct stat& old_info, int copy) {
    struct stat made;
    if (fstat(copy, &made) != 0) return false;
    if ((made.st_uid != old_info.st_uid || made.st_gid != old_info.st_gid) &&
        fchown(copy, old_info.st_uid, old_info.st_gid) != 0)
        return false;
    return copy_attributes(old_file, copy) && fchmod(copy, old_info.st_mode & 07777) == 0;
}

// ---- Writing in place ----

// Room for the file to grow to `end` bytes from `size`, taken before any of
// its bytes change, so that a full disk fails the write with the old bytes
// whole. Where the file system cannot reserve room the tail is written
// with zeros instead (*grown says so; it is cut back on failure).
bool reserve(int fd, off_t size, off_t end, bool* grown) {
    *grown = false;
    if (end <= size) return true;
    int r;
    do r = fallocate(fd, FALLOC_FL_KEEP_SIZE, size, end - size);
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    static const char zeros[4096] = {};
    *grown = true;
    for (off_t at = size; at < end;) {
        size_t n = size_t(std::min<off_t>(end - at, off_t(sizeof zeros)));
        if (!write_all_at(fd, zeros, n, at)) {
            keeping_errno([&] { (void)!ftruncate(fd, size); });
            return false;
        }
        at += off_t(n);
    }
    return true;
}

// The bytes written to an open file: from byte `at`, or at its end
// (`at` < 0 with `append`), or over its whole content (`at` < 0 without).
// A regular file gets its room first and is cut back to its old length
// when a later step fails, so a failed append leaves it as it was; a pipe,
// a terminal or a device is written as it is.
WriteStatus write_open_file(int fd, const char* bytes, size_t length, int64_t at, bool append) {
    struct stat info;
    if (fstat(fd, &info) != 0) return WriteStatus::cannot_write;
    if (!S_ISREG(info.st_mode)) {
        if (at >= 0 && lseek(fd, off_t(at), SEEK_SET) < 0) return WriteStatus::cannot_write;
        return write_all_at(fd, bytes, length, -1) ? WriteStatus::ok : WriteStatus::cannot_write;
    }
    const off_t size = info.st_size;
    const off_t start = at >= 0 ? off_t(at) : append ? size : 0;
    off_t end;
    if (__builtin_add_overflow(start, off_t(length), &end)) {
        errno = EFBIG;
        return WriteStatus::cannot_write;
    }
    const bool whole = at < 0 && !append;
    bool grown = false;
    if (!reserve(fd, size, end, &grown)) return WriteStatus::cannot_write;
    auto failed = [&] {
        keeping_errno([&] {
            if (end > size || grown) (void)!ftruncate(fd, size);
        });
        return WriteStatus::cannot_write;
    };
    if (!write_all_at(fd, bytes, length, start)) return failed();
    if (whole && end < size && ftruncate(fd, end) != 0) return failed();
    return WriteStatus::ok;
}

// ---- A whole write ----

// A new file: made without a name and linked in under the path's once
// whole, so a kill or a full disk leaves no part of it; a name that
// appears meanwhile is never written over (*taken says so: try again).
WriteStatus make_new_file(const char* path, const char* bytes, size_t length, mode_t mode, bool durable, bool* taken) {
    *taken = false;
    std::string where, name;
    split_name(path, &where, &name);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return WriteStatus::cannot_open;
    }
    Descriptor folder(open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return WriteStatus::cannot_open;
    std::string named;
    Descriptor fd(make_copy(folder.get(), name, mode, &named));
    if (!fd.valid()) return WriteStatus::cannot_open;
    auto drop = [&] {
        keeping_errno([&] {
            fd.reset();
            if (!named.empty()) unlinkat(folder.get(), named.c_str(), 0);
        });
        return WriteStatus::cannot_write;
    };
    if (!write_all_at(fd.get(), bytes, length, -1) || (durable && fsync(fd.get()) != 0)) return drop();
    if (named.empty()) {
        std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
        if (linkat(AT_FDCWD, proc.c_str(), folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            !(errno == ENOENT && linkat(fd.get(), "", folder.get(), name.c_str(), AT_EMPTY_PATH) == 0)) {
            *taken = errno == EEXIST;
            return WriteStatus::cannot_open;
        }
        if (fd.close()) return WriteStatus::ok;
        keeping_errno([&] { unlinkat(folder.get(), name.c_str(), 0); });
        return WriteStatus::cannot_write;
    }
    if (!fd.close()) return drop();
    if (renameat2(folder.get(), named.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) == 0)
        return WriteStatus::ok;
    // A file system that cannot refuse to replace: the name was free a
    // moment ago.
    if (errno == EINVAL && renameat(folder.get(), named.c_str(), folder.get(), name.c_str()) == 0)
        return WriteStatus::ok;
    *taken = errno == EEXIST;
    drop();
    return WriteStatus::cannot_open;
}

enum class Beside { done, failed, in_place };

// The old file replaced by a copy made beside it, keeping its ways. In
// place when the copy cannot be made there or cannot keep them.
Beside replace_beside(int old_file, const struct stat& info, const char* path, const char* bytes, size_t length,
                      bool durable) {
    Descriptor folder;
    std::string name;
    if (!locate(old_file, path, info, &folder, &name)) return Beside::in_place;
    if (name.size() + sizeof copy_marker + 16 > NAME_MAX) return Beside::in_place;
    std::string named;
    Descriptor copy(make_copy(folder.get(), name, 0600, &named));
    if (!copy.valid()) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return Beside::in_place;
        return Beside::failed;
    }
    auto drop = [&](Beside outcome) {
        keeping_errno([&] {
            copy.reset();
            if (!named.empty()) unlinkat(folder.get(), named.c_str(), 0);
        });
        return outcome;
    };
    if (!keep_ways(old_file, info, copy.get())) return drop(Beside::in_place);
    if (!write_all_at(copy.get(), bytes, length, -1) || (durable && fsync(copy.get()) != 0)) return drop(Beside::failed);
    if (named.empty() && !name_copy(copy.get(), folder.get(), name, &named)) return drop(Beside::failed);
    if (!copy.close()) return drop(Beside::failed);
    if (renameat(folder.get(), named.c_str(), folder.get(), name.c_str()) != 0) return drop(Beside::failed);
    return Beside::done;
}

WriteStatus write_whole(const char* path, const char* bytes, size_t length, mode_t new_mode, bool durable) {
    // The system's own names are written as they stand.
    if (names_system_file(path)) {
        Descriptor fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, new_mode));
        if (!fd.valid()) return WriteStatus::cannot_open;
        if (!write_all_at(fd.get(), bytes, length, -1) || !fd.close()) return WriteStatus::cannot_write;
        return WriteStatus::ok;
    }
    for (int tries = 0; tries < 16; tries++) {
        // The path opened as open() opens it, the kernel's guards on
        // symbolic links in sticky folders applied. Not created: a new file
        // is made whole before it has a name.
        Descriptor probe(open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!probe.valid()) {
            if (errno == ENOENT && !is_symbolic_link(path)) {
                bool taken = false;
                WriteStatus status = make_new_file(path, bytes, length, new_mode, durable, &taken);
                if (taken) continue;
                return status;
            }
            // A pipe with no reader yet, or a link to a file to make: the
            // write waits for a reader, or makes the file, as open does.
            if (errno != ENXIO && errno != ENOENT) return WriteStatus::cannot_open;
            Descriptor fd(open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, new_mode));
            if (!fd.valid()) return WriteStatus::cannot_open;
            WriteStatus status = write_open_file(fd.get(), bytes, length, -1, false);
            if (status == WriteStatus::ok && !fd.close()) return WriteStatus::cannot_write;
            return status;
        }
        // Opened again as a shell's > opens it, which brings the guard on
        // others' files in sticky folders (only a creating open meets it).
        Descriptor fd(open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, new_mode));
        if (!fd.valid()) return WriteStatus::cannot_open;
        struct stat info, probed;
        if (fstat(fd.get(), &info) != 0 || fstat(probe.get(), &probed) != 0) return WriteStatus::cannot_open;
        if (!same_file(info, probed)) continue;  // replaced between the two
        probe.reset();
        int flags = fcntl(fd.get(), F_GETFL);
        if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
            switch (replace_beside(fd.get(), info, path, bytes, length, durable)) {
                case Beside::done: return WriteStatus::ok;
                case Beside::failed: return WriteStatus::cannot_write;
                case Beside::in_place: break;
            }
        }
        WriteStatus status = write_open_file(fd.get(), bytes, length, -1, false);
        if (status == WriteStatus::ok && durable && S_ISREG(info.st_mode) && fsync(fd.get()) != 0)
            return WriteStatus::cannot_write;
        if (status == WriteStatus::ok && !fd.close()) return WriteStatus::cannot_write;
        return status;
    }
    errno = EAGAIN;
    return WriteStatus::cannot_open;
}

}  // namespace
}  // namespace replacing

WriteStatus write_file(const char* path, const char* bytes, size_t length, int64_t seek, bool append) {
    if (seek < 0 && !append) return replacing::write_whole(path, bytes, length, 0666, false);
    struct stat info;
    bool existed = lstat(path, &info) == 0;
    Descriptor fd(open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.valid()) return WriteStatus::cannot_open;
    WriteStatus status = replacing::write_open_file(fd.get(), bytes, length, seek, append);
    if (status == WriteStatus::ok && !fd.close()) status = WriteStatus::cannot_write;
    // A file this write made and could not fill is not left behind.
    if (status != WriteStatus::ok && !existed) replacing::keeping_errno([&] { ::unlink(path); });
    return status;
}

int replace_file(const char* path, const std::string& bytes, unsigned mode) {
    if (replacing::write_whole(path, bytes.data(), bytes.size(), mode_t(mode), true) == WriteStatus::ok) return 0;
    return errno ? errno : EIO;
}

void remove_abandoned_copies(const char* path) {
    std::string where, name;
    replacing::split_name(path, &where, &name);
    Descriptor folder(open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && !name.empty()) replacing::remove_copies_in(folder.get(), name);
}

}  // namespace vum::platform
