/*
 * Recognises Windows drive paths and finds the relay executable that wine runs to report a
 * program's exit code.
 */
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/linux/process_wine.h"

namespace vantelo::platform {

// A letter, a colon and a separator are all required, so "C:" alone or "C:file" is no drive path.
bool isDrivePath(const std::string& path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

Result<std::string> wineExitCodeRelay() {
    namespace fs = std::filesystem;
    constexpr const char* kName = "vantelo-wine-exitcode.exe";
    std::error_code ec;
    // /proc/self/exe names the running executable, so its directory is tried first; the build-time
    // path is the fallback.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / kName;
        if (fs::is_regular_file(beside, ec)) return beside.string();
    }
#ifdef VANTELO_WINE_EXITCODE_EXE
    if (fs::is_regular_file(VANTELO_WINE_EXITCODE_EXE, ec)) return std::string(VANTELO_WINE_EXITCODE_EXE);
#endif
    return Error(std::string("cannot run Windows programs: ") + kName + " not found");
}

}  // namespace vantelo::platform
