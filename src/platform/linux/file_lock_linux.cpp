/*
 * Holds an exclusive flock on a file for as long as the returned object lives. acquire opens or
 * creates the file with mode 0600 and blocks until the lock is granted, retrying when a signal
 * interrupts the wait. It then hands the descriptor to FlockLock, whose destructor unlocks and
 * closes it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace vantelo::platform {
namespace {

class FlockLock final : public FileLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override {
        flock(fd_, LOCK_UN);
        close(fd_);
    }

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error("open " + path.string() + ": " + std::strerror(errno));
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        close(fd);
        return Error("lock " + path.string() + ": " + std::strerror(err));
    }
    return std::unique_ptr<FileLock>(new FlockLock(fd));
}

}  // namespace vantelo::platform
