#pragma once
// Product icons as PNG data URLs.
#include <string>

#include "detector/install_info.h"

namespace vantelo::detector {

// The installed product's icon as "data:image/png;base64,...", or empty text
// when none can be produced. Never fails.
std::string LoadIconDataURL(const InstallInfo& info);

}  // namespace vantelo::detector
