#pragma once
// Pieces shared by the requests to the web service.
#include <string>
#include <string_view>

#include "base/http.h"

namespace vantelo::app {

// The stored token as a Bearer credential: added only when there is one.
inline void addBearer(HttpRequest& req, const std::string& token) {
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
}

// Percent-encodes everything but RFC 3986's unreserved characters, so the text
// stays one path segment or one query value whatever it holds.
std::string percentEncode(std::string_view text);

}  // namespace vantelo::app
