#pragma once
// The Wine prefix that stands for the Windows system on Linux.
#include <filesystem>
#include <optional>

namespace vantelo::platform {

// $WINEPREFIX when set and not empty, else ~/.wine; nullopt when neither
// variable names a folder.
std::optional<std::filesystem::path> winePrefixDir();

}  // namespace vantelo::platform
