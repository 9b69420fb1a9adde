/*
 * Picks the Wine prefix: $WINEPREFIX when set and not empty, else $HOME/.wine, else nullopt; an
 * empty variable counts as unset.
 */
#include "platform/linux/wine_prefix.h"

#include <cstdlib>

namespace vantelo::platform {

std::optional<std::filesystem::path> winePrefixDir() {
    if (const char* p = std::getenv("WINEPREFIX"); p != nullptr && *p != '\0') return std::filesystem::path(p);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".wine";
    }
    return std::nullopt;
}

}  // namespace vantelo::platform
