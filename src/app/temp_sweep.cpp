/*
 * Deletes stale launcher files from the temporary folder at start-up, quietly giving up on the
 * folder or on any single entry that cannot be read or removed.
 */
#include "app/temp_sweep.h"

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace vantelo::app {

void cleanOldTempFiles() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(platform::tempDir(), ec);
    if (ec) return;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a prefix test.
        if (name.rfind("vantelo-", 0) != 0 && name.rfind("castaro-", 0) != 0) continue;
        std::error_code e;
        // symlink_status judges a link by itself, so a link to a folder is not skipped as a
        // folder.
        const auto status = entry.symlink_status(e);
        if (e || fs::is_directory(status)) continue;
        const auto modified = fs::last_write_time(entry.path(), e);
        // A file modified exactly 24 hours before the sweep equals the cutoff and is removed.
        if (e || modified > cutoff) continue;
        fs::remove(entry.path(), e);  // a failure is left for the next start
    }
}

}  // namespace vantelo::app
