#pragma once
// The directory that lists the images of one icon: ICONDIR in an icon file
// (16-byte entries ending in the image's file offset) and GRPICONDIR in a
// program's icon-group resource (14-byte entries ending in an RT_ICON number).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantelo::platform::iconio {

struct IconDirEntry {
    int width = 0;   // 1 to 256 (a stored 0 means 256)
    int height = 0;
    int bitCount = 0;
    std::uint32_t bytes = 0;     // size of the image data
    std::uint32_t location = 0;  // file offset (icon file) or RT_ICON number (resource)
};

enum class IconDirKind { File, Resource };

// Size in bytes of the directory header and of one entry.
inline constexpr std::size_t kIconDirHeaderSize = 6;
std::size_t iconDirEntrySize(IconDirKind kind);

// Number of entries announced by a directory header, or none when `header`
// (at least 6 bytes) is not the header of an icon directory.
std::optional<std::uint16_t> iconDirCount(std::span<const std::uint8_t> header);

// The entries of a whole directory; none when it is not an icon directory, has
// no entries or is cut short.
std::optional<std::vector<IconDirEntry>> parseIconDirectory(std::span<const std::uint8_t> dir, IconDirKind kind);

// The entry the system's icon loader picks for an icon of width × height on a
// display of `depth` bits per pixel: the closest size (smallest sum of the width
// and height differences, the first such entry), then among the entries of
// exactly that size difference the closest colour depth (again the first).
// -1 when there are no entries.
int bestIconEntry(const std::vector<IconDirEntry>& entries, int width, int height, int depth);

}  // namespace vantelo::platform::iconio
