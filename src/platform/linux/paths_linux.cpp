/*
 * Finds the per-user config directory and the temp directory from XDG and POSIX environment
 * variables.
 */
#include <cstdlib>

#include "platform/paths.h"

namespace vantelo::platform {

Result<std::filesystem::path> userConfigDir() {
    // An empty variable counts as unset. XDG_CONFIG_HOME wins; otherwise $HOME/.config is used.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    return Error("neither $XDG_CONFIG_HOME nor $HOME is defined");
}

std::filesystem::path tempDir() {
    // An unset or empty TMPDIR falls back to /tmp.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
    return "/tmp";
}

}  // namespace vantelo::platform
