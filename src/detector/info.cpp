/*
 * Splits "DisplayIcon" values, finds a product's executable and handles paths in the form the
 * registry gives them. parseDisplayIcon trims with the Unicode-aware trimText and reads indexes
 * with decimalInteger; resolveExePath builds on pathExtension, pathExists, hostFile and joinPath.
 * Path text is split on either separator, and only the checks that go through hostFile's mapping
 * touch the file system. joinPath cleans Windows results through cleanWindowsPath and joins other
 * paths with slashes.
 */
#include "detector/info.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "base/text_case.h"
#include "platform/windows_paths.h"

namespace vantelo::detector {

namespace fs = std::filesystem;

namespace {

// Length of the Unicode white-space character that starts at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
    // Bytes past the end read as 0, which fits no multi-byte pattern, so a sequence cut off at the
    // end is not white space.
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;                          // U+0085, U+00A0
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                            // U+1680
    if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
        // The <= 0x8A test also admits third bytes below 0x80, which are not continuation bytes,
        // so those give 0.
        return b(2) >= 0x80 ? 3 : 0;                                                    // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                            // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                            // U+3000
    return 0;
}

// Removes Unicode white space at both ends.
std::string_view trimText(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const auto n = spaceAt(s, start);
        if (n == 0) break;
        start += n;
    }
    s.remove_prefix(start);
    // From the end: find the last non-space character by scanning forward.
    std::size_t end = 0, i = 0;
    // Each non-space character moves end past itself and its continuation bytes, while spaces only
    // advance i. For "ab" then C2 A0, end stays at 2 and the U+00A0 is cut.
    while (i < s.size()) {
        const auto n = spaceAt(s, i);
        if (n == 0) {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            end = i;
        } else {
            i += n;
        }
    }
    return s.substr(0, end);
}

// An optional sign and decimal digits, within the range of a signed 64-bit integer.
std::optional<std::int64_t> decimalInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Accumulate negatively so that the smallest value fits.
    std::int64_t v = 0;
    for (char c : s) {
        const int d = c - '0';
        // v*10 - d would go below INT64_MIN exactly when v is below (INT64_MIN + d) / 10, which
        // truncates toward zero, so overflow is refused before it happens.
        if (v < (INT64_MIN + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        // Only "-9223372036854775808" keeps INT64_MIN; the same digits without a minus cannot be
        // negated.
        if (v == INT64_MIN) return std::nullopt;
        v = -v;
    }
    return v;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t lastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

// Windows-style cleaning: backslashes, no doubled separators, "." and ".."
// resolved, no trailing separator except at the root.
std::string cleanWindowsPath(std::string_view path) {
    std::string volume;
    std::string_view rest = path;
    if (platform::hasDriveLetter(path)) {
        volume = std::string(path.substr(0, 2));
        rest = path.substr(2);
    } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        volume = "\\";  // a network path keeps its leading pair
        // rest keeps the second separator, so a network path counts as rooted, and the volume's
        // backslash plus the root's backslash restore the leading pair.
        rest = path.substr(1);
    }
    const bool rooted = !rest.empty() && isSeparator(rest[0]);
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // The <= test also yields the empty part after a trailing separator. "C:\Foo\..\Bar\.\a.exe"
    // gives the parts Bar and a.exe, so the result is "C:\Bar\a.exe".
    while (i <= rest.size()) {
        auto next = rest.find_first_of("\\/", i);
        if (next == std::string_view::npos) next = rest.size();
        const auto part = rest.substr(i, next - i);
        if (part == "..") {
            // At the root of a rooted path ".." is dropped. In a relative path it is kept and
            // never cancels an earlier "..", so "..\..\x" stays as it is.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = next + 1;
    }
    std::string out = volume;
    if (rooted) out += '\\';
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '\\';
        out += parts[k];
    }
    // An empty relative path becomes "."; a bare "C:" is returned as it is.
    if (out.empty()) out = ".";
    return out;
}

}  // namespace

DisplayIcon parseDisplayIcon(std::string_view raw) {
    const std::string_view value = trimText(raw);
    if (value.empty()) return {};
    if (value[0] == '"') {
        const auto close = value.find('"', 1);
        if (close != std::string_view::npos) {
            DisplayIcon out;
            out.path = std::string(value.substr(1, close - 1));
            const auto rest = trimText(value.substr(close + 1));
            if (!rest.empty() && rest[0] == ',') {
                if (auto n = decimalInteger(trimText(rest.substr(1)))) out.index = *n;
            }
            return out;
        }
        // An unclosed quote: the value is taken as it is, quote included.
    }
    // The last comma splits only when an integer follows it. So "C:\a,b\x.exe" stays whole, while
    // "C:\a,b\x.exe,-101" gives index -101; a comma at the start never splits.
    const auto comma = value.rfind(',');
    if (comma != std::string_view::npos && comma > 0) {
        if (auto n = decimalInteger(trimText(value.substr(comma + 1)))) {
            return DisplayIcon{std::string(trimText(value.substr(0, comma))), *n};
        }
    }
    return DisplayIcon{std::string(value), 0};
}

std::string resolveExePath(const std::string& iconPath, const std::string& installLocation) {
    if (!iconPath.empty()) {
        const auto ext = pathExtension(iconPath);
        if (lowerText(ext) == ".exe") return iconPath;
        if (!ext.empty()) {
            // The extension is replaced, so "C:\App\app.ico" is tried as "C:\App\app.exe". A path
            // without an extension skips this step.
            std::string exe = iconPath.substr(0, iconPath.size() - ext.size()) + ".exe";
            if (pathExists(exe)) return exe;
        }
    }
    if (installLocation.empty()) return {};
    const auto folder = hostFile(installLocation);
    if (!folder) return {};
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return {};
    std::vector<std::string> names;
    // Only the top level is listed, and any listing error gives an empty result rather than a
    // partial choice.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        std::error_code fec;
        // An entry whose type cannot be read counts as a file.
        if (it->is_directory(fec)) continue;
        names.push_back(it->path().filename().string());
    }
    if (ec) return {};
    // Sorting makes the choice independent of the order in which entries are listed.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string lower = lowerText(name);
        // Because the test uses the lowered name, "Unins000.EXE" is skipped as well. The result
        // keeps installLocation's registry form, not the host path.
        if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0 && lower.rfind("unins", 0) != 0) {
            return joinPath(installLocation, name);
        }
    }
    return {};
}

bool isWindowsPath(std::string_view path) {
    return platform::hasDriveLetter(path) || path.find('\\') != std::string_view::npos;
}

std::string_view pathExtension(std::string_view path) {
    const auto sep = lastSeparator(path);
    const auto leaf = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const auto dot = leaf.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : leaf.substr(dot);
}

std::string_view pathFolder(std::string_view path) {
    const auto sep = lastSeparator(path);
    if (sep == std::string_view::npos) return platform::hasDriveLetter(path) ? path.substr(0, 2) : std::string_view{};
    return path.substr(0, sep);
}

std::string_view pathBaseName(std::string_view path) {
    const auto sep = lastSeparator(path);
    if (sep == std::string_view::npos) return platform::hasDriveLetter(path) ? path.substr(2) : path;
    return path.substr(sep + 1);
}

std::string_view pathStem(std::string_view path) {
    const auto base = pathBaseName(path);
    // The extension is a suffix of the base name, so "x\setup.tar.gz" gives "setup.tar".
    return base.substr(0, base.size() - pathExtension(base).size());
}

std::string joinPath(std::string_view folder, std::string_view name) {
    if (isWindowsPath(folder) || (folder.empty() && isWindowsPath(name))) {
        if (folder.empty()) return cleanWindowsPath(name);
        return cleanWindowsPath(std::string(folder) + "\\" + std::string(name));
    }
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out != "/") out += '/';
    std::size_t skip = 0;
    while (skip < name.size() && name[skip] == '/') ++skip;
    out.append(name.substr(skip));
    return out;
}

std::optional<fs::path> hostFile(const std::string& path) {
    if (platform::hasDriveLetter(path)) return platform::hostPathFor(path);
    // Relative paths, network paths and text holding a NUL give nullopt.
    if (!path.empty() && path[0] == '/' && path.find('\0') == std::string::npos) return fs::path(path);
    return std::nullopt;
}

bool pathExists(const std::string& path) {
    const auto host = hostFile(path);
    if (!host) return false;
    std::error_code ec;
    return fs::exists(*host, ec);
}

bool isFile(const std::string& path) {
    const auto host = hostFile(path);
    if (!host) return false;
    std::error_code ec;
    const auto st = fs::status(*host, ec);
    // fs::status follows symbolic links. Anything that exists and is not a folder counts as a
    // file, and an error gives false.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace vantelo::detector
