// PNG images inside icon files and icon resources, decoded with libpng.
#include <png.h>

#include "platform/linux/ico_image.h"

namespace vantelo::platform::iconio {

// Reads with libpng's simplified API in two steps. The begin step gives the size, which is checked
// against kMaxImageSide before anything is allocated. The finish step then fills a BGRA buffer of
// PNG_IMAGE_SIZE bytes.
std::optional<Icon> decodePngIcon(std::span<const std::uint8_t> data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    // Once begin_read has succeeded, png_image_free is needed on every way out, so it is called
    // here and again after finish_read.
    if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;  // straight (not premultiplied) alpha, 8 bits per channel
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    IconBitmap color{width, height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    const bool ok = png_image_finish_read(&image, nullptr, color.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!ok) return std::nullopt;

    // Each mask pixel is white (255) where the PNG pixel's alpha is 0 and black where it is
    // anything else, so alpha 1 already gives black. The mask's own alpha bytes stay 0.
    IconBitmap mask{width, height, std::vector<std::uint8_t>(color.pixels.size())};
    for (std::size_t i = 0; i + 3 < color.pixels.size(); i += 4) {
        const std::uint8_t v = color.pixels[i + 3] == 0 ? 255 : 0;
        mask.pixels[i] = mask.pixels[i + 1] = mask.pixels[i + 2] = v;
    }
    Icon icon;
    icon.color = std::move(color);
    icon.mask = std::move(mask);
    return icon;
}

}  // namespace vantelo::platform::iconio
