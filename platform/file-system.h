// The file system as the file services need it, over POSIX: whole-file
// reads and writes, directory listings, removal, renaming and the facts a
// query asks for. Paths are UTF-8 text as the system takes it; nothing here
// knows about cells, and nothing raises: each call says how it went, and
// after a failure errno says why (EISDIR for a directory read as a file).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vum::platform {

enum class ReadStatus {
    ok,
    cannot_open,  // opening, positioning or reading failed
    too_long,     // more bytes than the limit allows
};

// Where read_file puts the bytes: a buffer it asks for, and asks again
// when it needs a larger one. grow gives room for `size` bytes starting
// with the `kept` bytes written so far; a failure to get it is the
// target's to report (it may throw).
class ReadTarget {
public:
    virtual char* grow(size_t kept, size_t size) = 0;

protected:
    ~ReadTarget() = default;
};

// The bytes of a file from byte `seek` on, at most `part` of them (all when
// `part` is negative), written to `out`; *length says how many. The file
// is read to its end in one pass, so what reports no size (pipes, files
// under /proc) comes whole and nothing is ever read twice; a file that
// cannot be positioned (a pipe) has the bytes before `seek` read and
// dropped. A file whose size is known gets one buffer of that size, and
// only a file that turns out longer than it said asks for more. More than
// `limit` bytes to keep gives too_long before they are read when the size
// is known, else as soon as the limit is passed.
ReadStatus read_file(const char* path, int64_t seek, int64_t part, int64_t limit, ReadTarget& out, size_t* length);
// The same appended to a string.
ReadStatus read_file(const char* path, int64_t seek, int64_t part, int64_t limit, std::string* out);

enum class WriteStatus {
    ok,
    cannot_open,   // the file could not be opened or made
    cannot_write,  // it was open, but positioning, writing or closing failed
};

// Writes bytes to a file, made when missing. Without `seek` (negative) or
// `append` the file's content is replaced whole; `seek` writes from that
// byte (overwriting, or extending the file with zeros); `append` writes at
// the end. Anything short of every byte written and the file closed
// cleanly is cannot_write, with errno saying why.
//
// A whole write reaches only the file open() of the path reaches, with the
// kernel's guards in sticky folders applied. A new file is made whole
// before it gets its name. An existing regular file is replaced by a new
// one made beside it (where the system allows, without a name until it is
// whole) that keeps its owner, group, mode and extended attributes (access
// lists, security labels), so a reader, a kill or a full disk finds the old
// content or the new, never a part, and nothing is left beside it. It is
// written in place instead where a new file could not be the same file:
// one with other names (hard links), one in a folder its user may not
// write, one whose owner or attributes the new file could not keep, and
// anything not a regular file (devices, pipes, /dev/stdout, which is
// emptied first as the shell's > empties it). In place, and for `seek`
// and `append`, the room a file grows by is taken before any byte changes:
// a full disk fails the write with the old bytes whole, and a failed
// append or write from a position leaves the file's length as it was.
WriteStatus write_file(const char* path, const char* bytes, size_t length, int64_t seek, bool append);

// The consoles' whole writes of their own files (history, settings): the
// same replacement as write_file's, flushed to the disk before it takes the
// old file's place; a new file takes `mode`. 0 when done, else the errno of
// the step that failed, the old file then as it was.
int replace_file(const char* path, const std::string& bytes, unsigned mode);

// Removes what killed writes of the file at `path` left beside it, where
// the file system could not make a file without a name: copies named as
// this layer names them (the file's name, ".vum-", the id of the process
// that made it, "-" and six letters or digits), regular files of this
// user's whose process has ended. Nothing else is touched.
void remove_abandoned_copies(const char* path);

struct DirectoryEntry {
    std::string name;
    bool directory;  // following a symbolic link to what it names
};
// The entries of a directory but "." and "..", sorted by their names'
// bytes. False when it cannot be opened.
bool list_directory(const char* path, std::vector<DirectoryEntry>* entries);

// rmdir for a directory (which must be empty), else unlink.
bool remove_path(const char* path, bool directory);
bool rename_path(const char* from, const char* to);

struct PathFacts {
    bool directory;
    bool regular;
    int64_t size;
    int64_t modified_seconds;  // since the epoch, UTC
    int32_t modified_nanoseconds;
};
// What stat says of the path (following links); false when it gives nothing.
bool path_facts(const char* path, PathFacts* facts);

// The size of a regular file that can be opened for reading: -1 when it
// cannot be opened, -2 when it is no regular file (a directory, a pipe, a
// device). A pipe is never waited on for a writer.
int64_t readable_file_size(const char* path);

}  // namespace vum::platform
