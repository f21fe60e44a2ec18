#include "platform/folder-lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vum::platform {

namespace {
constexpr int wait_milliseconds = 5000;
constexpr int step_milliseconds = 2;
}  // namespace

FolderLock::FolderLock(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Polled rather than blocked on: a blocking wait could not give up.
    for (int waited = 0; waited <= wait_milliseconds; waited += step_milliseconds) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        timespec pause{0, step_milliseconds * 1000000L};
        nanosleep(&pause, nullptr);
    }
    ::close(fd);
}

FolderLock::~FolderLock() {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);  // closing the only descriptor lets the lock go
    errno = saved;
}

}  // namespace vum::platform
