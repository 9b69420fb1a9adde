#pragma once
// An exclusive advisory lock on a file shared by every process of the user.
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace vantelo::platform {

class FileLock {
public:
    // Blocks until the lock on `path` (created when missing) is held.
    static Result<std::unique_ptr<FileLock>> acquire(const std::filesystem::path& path);
    virtual ~FileLock() = default;  // releases the lock

protected:
    FileLock() = default;
};

}  // namespace vantelo::platform
