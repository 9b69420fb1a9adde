// "DisplayIcon" values and path helpers from arbitrary text: no crash, and
// the split never invents text that was not in the value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "detector/info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantelo::detector;
    const std::string value(reinterpret_cast<const char*>(data), size);
    const auto icon = parseDisplayIcon(value);
    if (icon.path.size() > value.size()) __builtin_trap();
    if (!icon.path.empty() && value.find(icon.path) == std::string::npos) __builtin_trap();
    (void)pathExtension(value);
    (void)pathStem(value);
    (void)pathFolder(value);
    (void)joinPath(value, icon.path);
    return 0;
}
