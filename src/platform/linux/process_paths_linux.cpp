// Host paths as Windows programs in the Wine prefix see them.
#include <filesystem>
#include <system_error>

#include "platform/process.h"
#include "platform/windows_paths.h"

namespace vantelo::platform {

std::string windowsArgumentPath(const std::string& path) {
    if (hasDriveLetter(path)) return path;
    std::error_code ec;
    std::filesystem::path host = std::filesystem::absolute(path, ec);
    if (ec) host = path;
    if (auto mapped = windowsPathFor(host)) return *mapped;
    // No prefix yet (wine makes one on first use): its Z: drive is the root.
    std::string out = "Z:" + host.lexically_normal().string();
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

}  // namespace vantelo::platform
