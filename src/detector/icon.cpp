#include "detector/icon.h"

namespace vantelo::detector {

std::string LoadIconDataURL(const InstallInfo&) { return {}; }

}  // namespace vantelo::detector
