#pragma once
// Icon files, PNG files and PE programs with icon resources, written byte by
// byte for tests: small pictures in, the exact file formats out.
#include <cstdint>
#include <string>
#include <vector>

namespace vantelo::testing {

// A picture of width × height pixels, rows from the top. `argb` holds
// 0xAARRGGBB per pixel; `masked` marks the pixels whose AND-mask bit is set
// (the background shows through).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::vector<bool> masked;

    static Picture filled(int width, int height, std::uint32_t argb);
    std::uint32_t& at(int x, int y) { return argb[static_cast<std::size_t>(y) * width + x]; }
    void mask(int x, int y, bool on = true) { masked[static_cast<std::size_t>(y) * width + x] = on; }
};

// One image of an icon, with what its directory entry says about it.
struct IconImage {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::string data;
};

// A device-independent bitmap image: BITMAPINFOHEADER (twice the height), the
// colour bits and the AND mask. 32 keeps alpha; 24 drops it; 1, 4 and 8 use a
// palette of the picture's colours, a 1-bit picture of only black and white
// pixels getting the black-then-white palette of a monochrome icon.
IconImage dibIconImage(const Picture& picture, int bitCount);
// The picture as a PNG image (RGBA) for an icon entry.
IconImage pngIconImage(const Picture& picture);
// A PNG file of the picture (RGBA, deflate with stored blocks).
std::string pngFile(const Picture& picture);

// An icon file (ICONDIR) holding the images in order.
std::string icoFile(const std::vector<IconImage>& images);

// One RT_GROUP_ICON resource: numbered `id`, or named when `name` is not empty.
struct PeIconGroup {
    std::uint16_t id = 0;
    std::u16string name;
    std::vector<IconImage> images;
};

// A program file (PE32+, or PE32 when `pe32plus` is false) with one .rsrc
// section: the groups listed in the given order, their images as RT_ICON
// resources numbered from 1.
std::string peFile(const std::vector<PeIconGroup>& groups, bool pe32plus = true);

}  // namespace vantelo::testing
