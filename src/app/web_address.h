#pragma once
// Which addresses the launcher hands to the user's browser.
#include <string_view>

namespace vantelo::app {

// True for a plain web address: an http or https scheme, a host, and nothing
// that a browser or a program starting it could read as something else
// (control characters, characters that URIs never carry unencoded, invisible
// Unicode spacing, bytes that are not UTF-8).
bool isPlainWebAddress(std::string_view address);

}  // namespace vantelo::app
