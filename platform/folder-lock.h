// A lock several processes take on one folder while each reads, merges and
// replaces a file in it, so that two saves that overlap never lose one
// side (the consoles' history and settings).
#pragma once
#include <string>

namespace vum::platform {

// Held from its making to its end: an exclusive lock on the folder itself
// (no file is made for it). A holder that keeps it too long (a process
// stopped halfway) is not waited for past a few seconds: the save goes on
// unlocked rather than hang the console. A folder that cannot be opened
// is not locked.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace vum::platform
