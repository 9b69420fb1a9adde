#pragma once
// One image of an icon, as stored in an icon file or an RT_ICON resource: a
// device-independent bitmap (colour bits followed by the 1-bit AND mask, with a
// header of twice the icon's height) or a PNG file.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/icon_extractor.h"

namespace vantelo::platform::iconio {

// Images wider or taller than this are refused before anything is allocated for
// them; icon images are at most 256 pixels, so only hostile files come near it.
inline constexpr int kMaxImageSide = 2048;

// The icon an image makes at its own size: a colour icon (alpha from a 32-bit
// image, 0 otherwise; mask from the AND bits), or a monochrome icon for a
// 1-bit image whose palette is black then white. None for anything unreadable.
std::optional<Icon> decodeIconImage(std::span<const std::uint8_t> data);

// The same for a PNG image (always a colour icon with alpha; the mask is white
// where the image is fully transparent).
std::optional<Icon> decodePngIcon(std::span<const std::uint8_t> data);

bool isPng(std::span<const std::uint8_t> data);

// The icon redrawn at size × size: colours averaged over the area each new
// pixel covers (weighted by alpha when the image has any), masks opaque where
// at least half the covered area was. A monochrome icon's mask is scaled as its
// two halves.
Icon scaleIcon(const Icon& icon, int size);

}  // namespace vantelo::platform::iconio
