/*
 * Produces a product's icon as a data URL by trying sources in a fixed order until one gives
 * non-empty text. The registered icon path is tried first as an image file, then as a file to
 * extract an icon from. Next comes an icon file beside the executable, and last the executable
 * itself. Paths already tried are skipped using a case-insensitive comparison. Image files pass
 * through as their own bytes, while extracted icons are drawn to PNG; every failure yields empty
 * text.
 */
#include "detector/icon.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/text_case.h"
#include "detector/icon_cache.h"
#include "detector/icon_png.h"
#include "detector/icon_sources.h"
#include "detector/info.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;

constexpr int kIconSize = 48;

std::string_view imageMimeType(std::string_view extension) {
    // The extension is matched without regard to case, so ".PNG" and ".Jpeg" are accepted.
    const std::string ext = lowerText(extension);
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".webp") return "image/webp";
    return {};
}

std::string pngDataURL(std::string_view bytes) { return "data:image/png;base64," + base64Encode(bytes); }

}  // namespace

std::string imageFileDataURL(const std::string& path) {
    if (path.empty()) return {};
    const std::string_view mime = imageMimeType(pathExtension(path));
    if (mime.empty()) return {};
    const auto host = hostFile(path);
    if (!host) return {};
    std::error_code ec;
    if (fs::is_directory(*host, ec)) return {};
    const auto size = fs::file_size(*host, ec);  // regular files only: no FIFO or device is read
    // A zero-length file, a file over 512 KiB, or one whose size cannot be read yields empty text.
    if (ec || size < 1 || size > kMaxImageFileBytes) return {};

    std::ifstream in(*host, std::ios::binary);
    if (!in) return {};
    // Read to the end, but never past the limit, should the file have grown
    // since it was measured.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char chunk[16384];
    // The size is checked before each read, so at most one chunk past the limit is gathered before
    // the check below rejects it. A final short read still counts, because gcount reports it even
    // when the stream hits end of file.
    while (bytes.size() <= kMaxImageFileBytes && in.read(chunk, sizeof chunk).gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    // bad() reports a real read error, unlike the fail and eof bits that the final short read
    // sets.
    if (in.bad()) return {};
    if (bytes.empty() || bytes.size() > kMaxImageFileBytes) return {};
    return "data:" + std::string(mime) + ";base64," + base64Encode(bytes);
}

std::string siblingIconFile(const std::string& exePath) {
    if (exePath.empty()) return {};
    const std::string folder(pathFolder(exePath));
    const std::string stem(pathStem(exePath));
    // One listing of the folder answers all six names (file names compare
    // without regard to case, as on Windows); the catalogue asks this for
    // every installed product on every load.
    const auto hostFolder = hostFile(folder);
    if (folder.empty() || !hostFolder) return {};
    std::error_code ec;
    fs::directory_iterator it(*hostFolder, ec);
    if (ec) return {};
    std::vector<std::string> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        std::error_code statusEc;
        const auto status = it->status(statusEc);  // follows links: a dangling one does not exist
        if (!statusEc && fs::exists(status) && !fs::is_directory(status))
            files.push_back(it->path().filename().string());
    }
    // The order sets the priority: names built from the executable's stem beat the fixed names.
    // The path returned uses the candidate's spelling, not the spelling found on disk.
    for (const std::string& name : {stem + ".png", stem + ".ico", std::string("appicon.png"), std::string("app.ico"),
                                    std::string("icon.png"), std::string("icon.ico")}) {
        const bool present = std::any_of(files.begin(), files.end(), [&](const std::string& f) { return equalFold(f, name); });
        if (present) return joinPath(folder, name);
    }
    return {};
}

std::optional<platform::Icon> privateExtract(const std::string& path, int index, int size) {
    const auto host = hostFile(path);
    if (!host) return std::nullopt;
    return platform::extractFileIcon(*host, index, size);
}

std::optional<platform::Icon> shGetFileIcon(const std::string& path) {
    const auto host = hostFile(path);
    if (!host) return std::nullopt;
    return platform::shellFileIcon(*host);
}

std::optional<platform::Icon> extractHICON(const std::string& path, int index) {
    if (auto icon = privateExtract(path, index, kIconSize)) return icon;
    if (index == 0) return shGetFileIcon(path);
    return std::nullopt;
}

std::string extractWindowsIcon(const std::string& path, int index) {
    const auto icon = extractHICON(path, index);
    if (!icon) return {};
    const auto png = hiconToPNG(*icon);
    // An encoding failure or an empty PNG gives empty text, the same as no icon.
    if (!png.ok() || png->empty()) return {};
    return pngDataURL(*png);
}

std::string LoadIconDataURL(const InstallInfo& info) {
    if (auto url = imageFileDataURL(info.IconPath); !url.empty()) return url;
    if (auto url = cachedExtract(info.IconPath, info.IconIndex); !url.empty()) return url;

    const std::string sibling = siblingIconFile(info.ExePath);
    // Skips the sibling when it is the icon path already tried, compared without regard to case.
    if (!sibling.empty() && !equalFold(sibling, info.IconPath)) {
        if (auto url = imageFileDataURL(sibling); !url.empty()) return url;
        if (auto url = cachedExtract(sibling, 0); !url.empty()) return url;
    }

    // The executable is the last resort, skipped when it was already tried as the icon path.
    if (info.ExePath.empty() || equalFold(info.ExePath, info.IconPath)) return {};
    return cachedExtract(info.ExePath, 0);
}

}  // namespace vantelo::detector
