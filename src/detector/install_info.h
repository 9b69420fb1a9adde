#pragma once
// What the uninstall registry says about one product.
#include <string>

namespace vantelo::detector {

struct InstallInfo {
    std::string Version;   // empty when the product is not installed
    std::string ExePath;   // as Windows would give it (drive-letter path); may be empty
    std::string IconPath;  // file holding the icon, from "DisplayIcon" or beside the executable
    int IconIndex = 0;     // icon index (0 or more) or negated resource number
};

}  // namespace vantelo::detector
