#pragma once
// What the Windows uninstall registry says about one product.
#include <string>
#include <string_view>

#include "detector/install_info.h"

namespace vantelo::detector {

// Finds the product's uninstall entry by `name`: a product code in braces
// (the key name, also with Inno Setup's "_is1" ending) or a display name
// ("Foo" matches "foo" and "Foo version 2.3"). Searches the 64-bit and then
// the 32-bit machine-wide list, then the current user's. Never fails: an
// entry that is not found gives a record with every field empty. Reads the
// registry afresh on every call; safe from any number of threads at once.
InstallInfo Lookup(const std::string& name);

// True when `name` is a product code: "{" 8-4-4-4-12 hexadecimal digits "}".
bool isProductCode(std::string_view name);

}  // namespace vantelo::detector
