#pragma once
// What the Linux process layer needs to run Windows programs through wine.
#include <string>

#include "base/result.h"

namespace vantelo::platform {

// "C:\..." or "c:/...": a path in the Windows system's own form.
bool isDrivePath(const std::string& path);

// The host path of the exit-code relay (vantelo-wine-exitcode.exe): beside the
// running executable, else where the build put it.
Result<std::string> wineExitCodeRelay();

}  // namespace vantelo::platform
