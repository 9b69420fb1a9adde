#pragma once
// Per-user protection of secrets at rest (DPAPI's current-user scope on
// Windows). Bytes protected by one user on one machine unprotect only there.
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantelo::platform {

Result<std::string> protectForUser(std::string_view plain);
Result<std::string> unprotectForUser(std::string_view sealed);

}  // namespace vantelo::platform
