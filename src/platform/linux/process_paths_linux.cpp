// Host paths as Windows programs in the Wine prefix see them.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/process_wine.h"
#include "platform/process.h"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;

fs::path winePrefix() {
    if (const char* p = std::getenv("WINEPREFIX"); p != nullptr && *p != '\0') return p;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / ".wine";
    return {};
}

// True when `base` is `path` or one of its parent folders (whole components).
bool within(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

}  // namespace

std::string windowsArgumentPath(const std::string& path) {
    if (isDrivePath(path)) return path;
    std::error_code ec;
    fs::path host = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (host.empty()) host = path;

    // The drive whose folder holds the path most closely; Wine's z: (the root)
    // holds everything.
    std::string bestDrive = "Z";
    fs::path bestRoot = "/";
    const fs::path devices = winePrefix() / "dosdevices";
    for (const auto& entry : fs::directory_iterator(devices, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
        std::error_code e2;
        const fs::path root = fs::canonical(entry.path(), e2);
        if (e2 || !fs::is_directory(root, e2)) continue;
        if (within(host, root) && std::distance(root.begin(), root.end()) > std::distance(bestRoot.begin(), bestRoot.end())) {
            bestRoot = root;
            bestDrive = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
        }
    }
    std::string rest = host.lexically_relative(bestRoot).generic_string();
    if (rest == ".") rest.clear();
    for (char& c : rest) {
        if (c == '/') c = '\\';
    }
    return bestDrive + ":\\" + rest;
}

}  // namespace vantelo::platform
