#pragma once
// Finding and drawing one icon of a program, library or icon file.
#include <optional>

#include "platform/icon_extractor.h"
#include "platform/linux/ico_source.h"

namespace vantelo::platform::iconio {

// The display depth the best image is chosen for.
inline constexpr int kDisplayBitsPerPixel = 32;

// The icon `index` of `src` drawn at size × size (see extractFileIcon), or
// none. Reads only the directories and the one image it needs.
std::optional<Icon> readIcon(const ByteSource& src, int index, int size);

}  // namespace vantelo::platform::iconio
