#pragma once
// Icons held in program files, libraries and icon files, handed out the way the
// system's graphics layer holds an icon: a colour bitmap and a mask of one size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vantelo::platform {

// A bitmap read back at 32 bits per pixel: width × height pixels of four bytes
// each (blue, green, red, alpha), rows from the top.
struct IconBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// One icon. A colour icon has both bitmaps of the same size; its mask is black
// (0, 0, 0) where the icon is opaque and white where the background shows
// through. Colour pixels carry alpha only when the image had an alpha channel;
// otherwise every alpha byte is 0. A monochrome icon has no colour bitmap, and
// its mask holds the AND mask above the XOR image (twice the icon's height).
struct Icon {
    std::optional<IconBitmap> color;
    std::optional<IconBitmap> mask;
};

// The icon at `index` of `file`, drawn at size × size pixels from the image of
// the icon that best fits that size. An index of 0 or more counts icon groups
// in the order of the file's resources (an icon file holds one group, index 0);
// a negative index names the icon group whose resource number is -index.
// Program files and libraries (PE) and icon files are told apart by content.
// None when the file, the icon or its image cannot be read.
std::optional<Icon> extractFileIcon(const std::filesystem::path& file, int index, int size);

// The shell's large icon for the file, or none where there is no such shell.
std::optional<Icon> shellFileIcon(const std::filesystem::path& file);

}  // namespace vantelo::platform
