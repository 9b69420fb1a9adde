/*
 * Maps Windows drive-letter paths to host files in the Wine prefix and back. hostPathFor splits
 * the path with pathParts, starts at the drive's dosdevices entry and walks down part by part.
 * While every part so far exists, it falls back to findFolded for a match without regard to case.
 * windowsPathFor canonicalizes the host path and each dosdevices drive, in sorted order, and keeps
 * the drive with the longest root that contains the path; both read the prefix through
 * winePrefixDir on every call and keep no state.
 */
#include <algorithm>
#include <system_error>
#include <vector>

#include "base/text_case.h"
#include "platform/linux/wine_prefix.h"
#include "platform/windows_paths.h"

namespace vantelo::platform {

namespace fs = std::filesystem;

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowerLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The parts after the drive, with "." dropped and ".." resolved (never above
// the drive's root).
std::vector<std::string> pathParts(std::string_view rest) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The loop runs while i <= size so that a trailing empty part is still seen; "\a\.\b\..\c"
    // gives the parts a and c, and "..\x" gives just x because ".." at the root is dropped.
    while (i <= rest.size()) {
        const auto next = rest.find_first_of("\\/", i);
        const auto end = next == std::string_view::npos ? rest.size() : next;
        const auto part = rest.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (next == std::string_view::npos) break;
        i = next + 1;
    }
    return parts;
}

// The entry of `dir` whose name equals `name` without regard to case.
std::optional<fs::path> findFolded(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    // Names that differ only in case, such as "Foo" and "foo" for "FOO", both match, and byte
    // order picks "Foo".
    for (const auto& entry : it) {
        const auto leaf = entry.path().filename().string();
        // The smallest matching name, so that the choice does not depend on listing order.
        if (equalFold(leaf, name) && (!best || leaf < best->filename().string())) best = entry.path();
    }
    return best;
}

}  // namespace

bool hasDriveLetter(std::string_view path) { return path.size() >= 2 && isLetter(path[0]) && path[1] == ':'; }

std::optional<fs::path> hostPathFor(const std::string& windowsPath) {
    if (!hasDriveLetter(windowsPath)) return std::nullopt;
    if (windowsPath.find('\0') != std::string::npos) return std::nullopt;
    const auto prefix = winePrefixDir();
    if (!prefix) return std::nullopt;
    // The dosdevices entries are looked up by the lower-case letter, so "D:\x" starts at "d:".
    fs::path current = *prefix / "dosdevices" / std::string{lowerLetter(windowsPath[0]), ':'};
    std::error_code ec;
    if (!fs::is_directory(current, ec)) return std::nullopt;

    bool matching = true;  // false once a part is missing: nothing below it exists
    for (const auto& part : pathParts(std::string_view(windowsPath).substr(2))) {
        fs::path exact = current / part;
        // symlink_status makes a dangling link count as existing, so it is taken by its exact
        // name; once matching is false, the remaining parts are appended as given without touching
        // the file system.
        if (matching && !fs::exists(fs::symlink_status(exact, ec))) {
            if (auto folded = findFolded(current, part)) {
                current = *folded;
                continue;
            }
            matching = false;
        }
        current = std::move(exact);
    }
    return current;
}

std::optional<std::string> windowsPathFor(const fs::path& hostPath) {
    const auto prefix = winePrefixDir();
    if (!prefix) return std::nullopt;
    std::error_code ec;
    // weakly_canonical resolves links and ".." as far as the path exists, so the text can be
    // compared with the canonical drive roots below.
    const fs::path target = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
    if (ec) return std::nullopt;
    const std::string wanted = target.string();

    std::optional<std::string> best;
    std::size_t bestLength = 0;
    fs::directory_iterator it(*prefix / "dosdevices", ec);
    if (ec) return std::nullopt;
    std::vector<std::string> drives;
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        if (name.size() == 2 && isLetter(name[0]) && name[1] == ':') drives.push_back(name);
    }
    // Sorting fixes the order, so when two drives share a root the alphabetically first one wins,
    // because the later one fails the <= test below.
    std::sort(drives.begin(), drives.end());
    for (const auto& drive : drives) {
        const fs::path root = fs::canonical(*prefix / "dosdevices" / drive, ec);
        if (ec || !fs::is_directory(root, ec)) continue;
        std::string rootText = root.string();
        // A root of "/" keeps its slash; its children follow it directly, which the second branch
        // below handles.
        if (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
        std::string rest;
        if (wanted == rootText) {
            rest = "";
        } else if (rootText == "/" && wanted.size() > 1 && wanted[0] == '/') {
            rest = wanted.substr(1);
        } else if (wanted.size() > rootText.size() && wanted.compare(0, rootText.size(), rootText) == 0 &&
                   wanted[rootText.size()] == '/') {
            rest = wanted.substr(rootText.size() + 1);
        } else {
            continue;
        }
        if (best && rootText.size() <= bestLength) continue;
        for (auto& c : rest) {
            if (c == '/') c = '\\';
        }
        best = std::string{upperLetter(drive[0]), ':', '\\'} + rest;
        bestLength = rootText.size();
    }
    return best;
}

}  // namespace vantelo::platform
