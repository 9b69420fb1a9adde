#pragma once
// Where the user's files live on this system.
#include <filesystem>

#include "base/result.h"

namespace vantelo::platform {

// The user's roaming configuration folder (APPDATA on Windows; on Linux
// $XDG_CONFIG_HOME, else ~/.config). Fails when no variable names a folder.
Result<std::filesystem::path> userConfigDir();

// The user's temporary folder (GetTempPath on Windows; $TMPDIR, else /tmp).
std::filesystem::path tempDir();

}  // namespace vantelo::platform
