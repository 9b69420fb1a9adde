#pragma once
// Drawing an icon, as the graphics layer holds it, into PNG bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/icon_extractor.h"

namespace vantelo::detector {

// Icons wider or taller than this are refused, which bounds a pixel buffer at 1 MiB.
inline constexpr int kMaxIconSide = 512;

// The icon as a PNG image of its own size, 8-bit RGBA. Fails with "icon has no
// color bitmap" for a monochrome icon and "icon size <w>x<h>" outside 1 to 512
// pixels. An icon whose pixels carry no alpha at all takes it from its mask:
// opaque where the mask is black, transparent elsewhere.
Result<std::string> hiconToPNG(const platform::Icon& icon);

// The bitmap's first `height` rows read back as width × height pixels of four
// bytes (blue, green, red, alpha), rows from the top; parts the bitmap does not
// cover stay 0.
Result<std::vector<std::uint8_t>> getDIBits32(const platform::IconBitmap& bitmap, int width, int height);

// RGBA pixels (not premultiplied), rows from the top, as PNG at libpng's
// default compression.
Result<std::string> encodePNG(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace vantelo::detector
