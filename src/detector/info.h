#pragma once
// What an uninstall entry's values say about the installed files: the
// "DisplayIcon" value split into file and icon number, the product's
// executable, and the path and file helpers the detector and the icon code
// share. Paths stay in the form the registry gives them (Windows paths with
// a drive letter); only file-system checks go through the host mapping.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantelo::detector {

struct DisplayIcon {
    std::string path;
    std::int64_t index = 0;  // an index into the file's icons, or a negated resource number
};

// Splits a "DisplayIcon" value: "path", "path,index" or "\"path\",index".
DisplayIcon parseDisplayIcon(std::string_view value);

// The product's executable: the icon file itself when it is an .exe, else the
// .exe of the same name beside it when that exists, else the first .exe at
// the top of the install folder (by name, byte order) that is not an
// uninstaller ("unins..."). Empty when none is found.
std::string resolveExePath(const std::string& iconPath, const std::string& installLocation);

// --- paths, following each path's own convention --------------------------

// True for a Windows path: one with a drive letter or a backslash.
bool isWindowsPath(std::string_view path);
// The extension: from the last dot of the last path element (after the last
// backslash or slash) to the end; empty when that element has no dot.
std::string_view pathExtension(std::string_view path);
// The folder part (everything before the last separator), the last element,
// and the last element without its extension.
std::string_view pathFolder(std::string_view path);
std::string_view pathBaseName(std::string_view path);
std::string_view pathStem(std::string_view path);
// `folder` joined with `name`, cleaned: for Windows paths separators become
// backslashes and doubled ones are removed ("C:\Foo\" + "a.exe" gives
// "C:\Foo\a.exe"); other paths are joined with "/".
std::string joinPath(std::string_view folder, std::string_view name);

// --- the file system, through the host mapping ----------------------------

// The host file for a path from the registry: a drive-letter path through
// the Wine prefix's drives, an absolute host path as it is; nullopt otherwise.
std::optional<std::filesystem::path> hostFile(const std::string& path);
// Something (a file or a folder) exists at the path.
bool pathExists(const std::string& path);
// A file (not a folder) exists at the path.
bool isFile(const std::string& path);

}  // namespace vantelo::detector
