#pragma once
// Paths as the Windows system gives them ("C:\Program Files\Foo\foo.exe")
// and the files they name on this host. Registry values and everything shown
// or passed on keep the Windows form; only file-system access goes through
// hostPathFor. On Linux the drives are the Wine prefix's dosdevices links
// (C: is $WINEPREFIX/dosdevices/c:, usually a link to ../drive_c; Z: is the
// host's root).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantelo::platform {

// True when the path starts with a drive letter and a colon ("C:\...", "d:/...").
bool hasDriveLetter(std::string_view path);

// The host file that a drive-letter path names. Both separators are accepted,
// "." and ".." are resolved, and a part whose exact name does not exist is
// matched without regard to letter case, as Windows would. The file itself
// need not exist. nullopt for a path without a drive letter or on a drive
// that does not exist.
std::optional<std::filesystem::path> hostPathFor(const std::string& windowsPath);

// The drive-letter path ("C:\users\...", backslashes, upper-case drive) under
// which the Windows system sees a host file: the drive whose folder holds it,
// the most specific one when several do. nullopt when no drive holds it.
std::optional<std::string> windowsPathFor(const std::filesystem::path& hostPath);

}  // namespace vantelo::platform
