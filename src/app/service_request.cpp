/*
 * Percent-encoding of text that is placed into the web service's request addresses.
 */
#include "app/service_request.h"

namespace vantelo::app {

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: "a b/é"
        // gives "a%20b%2F%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '_' || b == '.' || b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace vantelo::app
