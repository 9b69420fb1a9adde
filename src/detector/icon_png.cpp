/*
 * Turns a platform icon bitmap into PNG bytes. hiconToPNG checks the size and copies the color
 * bitmap into a packed 32-bit buffer with getDIBits32. When no pixel has any alpha, it fills alpha
 * in from the mask. It then swaps blue and red and hands the RGBA buffer to libpng's simplified
 * write API through encodePNG.
 */
#include "detector/icon_png.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace vantelo::detector {

Result<std::vector<std::uint8_t>> getDIBits32(const platform::IconBitmap& bitmap, int width, int height) {
    // Exactly width × height × 4 bytes are required, which keeps the row indexing below in range.
    const bool wellFormed = bitmap.width > 0 && bitmap.height > 0 &&
                            bitmap.pixels.size() == static_cast<std::size_t>(bitmap.width) * bitmap.height * 4;
    // The copy is clipped to the smaller of the requested and actual sizes. A 32×32 bitmap read as
    // 48×48 fills the top-left 32×32 and leaves the rest zero, which is fully transparent.
    const int lines = std::min(height, bitmap.height);
    if (!wellFormed || width < 1 || lines < 1) return Error("GetDIBits failed");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
    const std::size_t rowBytes = static_cast<std::size_t>(std::min(width, bitmap.width)) * 4;
    for (int y = 0; y < lines; ++y)
        std::memcpy(&out[static_cast<std::size_t>(y) * width * 4], &bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width * 4],
                    rowBytes);
    return out;
}

Result<std::string> encodePNG(const std::vector<std::uint8_t>& rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // First pass measures, second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return Error(std::string("png: ") + image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return Error(std::string("png: ") + image.message);
    // Trims the buffer to the byte count the second call reports.
    out.resize(size);
    return out;
}

Result<std::string> hiconToPNG(const platform::Icon& icon) {
    if (!icon.color) return Error("icon has no color bitmap");
    const int width = icon.color->width, height = icon.color->height;
    if (width < 1 || width > kMaxIconSide || height < 1 || height > kMaxIconSide)
        return Error(strprintf("icon size %dx%d", width, height));

    auto color = getDIBits32(*icon.color, width, height);
    // Errors from getDIBits32 pass through unchanged.
    if (!color.ok()) return std::move(color).error();
    std::vector<std::uint8_t>& px = *color;

    // Icons drawn before alpha channels existed leave every alpha byte at 0;
    // their mask says which pixels belong to the icon.
    bool hasAlpha = false;
    // Looks at every fourth byte from index 3 and stops at the first non-zero alpha.
    for (std::size_t i = 3; i < px.size() && !hasAlpha; i += 4) hasAlpha = px[i] != 0;
    if (!hasAlpha && icon.mask) {
        if (auto mask = getDIBits32(*icon.mask, width, height); mask.ok()) {
            // Black means blue, green and red all zero. If the mask cannot be read, the pixels
            // keep alpha 0 and the icon stays fully transparent.
            for (std::size_t i = 0; i + 4 <= px.size() && i + 4 <= mask->size(); i += 4)
                if ((*mask)[i] == 0 && (*mask)[i + 1] == 0 && (*mask)[i + 2] == 0) px[i + 3] = 255;
        }
    }

    // Blue, green, red, alpha to red, green, blue, alpha.
    for (std::size_t i = 0; i + 4 <= px.size(); i += 4) std::swap(px[i], px[i + 2]);
    // The buffer is width × height × 4 bytes in red, green, blue, alpha order, matching
    // PNG_FORMAT_RGBA.
    return encodePNG(px, width, height);
}

}  // namespace vantelo::detector
