#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantelo {

std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet with correct padding.
Result<std::string> base64Decode(std::string_view text);

}  // namespace vantelo
