/*
 * Decides whether an address may be handed to the browser. It first walks the whole string as
 * UTF-8 and rejects any undecodable sequence and any control, disallowed ASCII or invisible
 * character. It then requires the text before the first colon to be http or https in any letter
 * case. Finally, the part after the colon must start with "//" and yield a non-empty host.
 */
#include "app/web_address.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantelo::app {
namespace {

// Decodes one UTF-8 sequence at `pos`, advancing it; nullopt for malformed,
// overlong or surrogate sequences.
std::optional<std::uint32_t> nextCodePoint(std::string_view s, std::size_t& pos) {
    // The caller's loop guarantees pos < size here.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    int extra = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // The last continuation byte sits at pos + extra, so that index must be below the size: a lone
    // 0xC3 at the end is rejected.
    if (pos + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest value each length may encode. C0 80 decodes to 0, which is below 0x80, and is
    // refused as overlong; values past 0x10FFFF and surrogates are refused too.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// C0 controls, DEL and the C1 range.
bool isControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Spaces, and characters RFC 3986 never allows unencoded; several of them
// mean something to command interpreters.
bool isExcludedAscii(std::uint32_t cp) {
    switch (cp) {
        case ' ': case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
            return true;
        default:
            return false;
    }
}

// Characters that show as nothing or as a plain space, and the bidirectional
// controls, which can make an address read as another one.
bool isInvisibleSpacing(std::uint32_t cp) {
    return cp == 0x00A0 || cp == 0x00AD || cp == 0x034F || cp == 0x061C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0 ||
           (cp >= 0xFFF0 && cp <= 0xFFF8);
}

bool iequalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The host of "//[userinfo@]host[:port]..." after the scheme, or empty.
std::string_view hostOf(std::string_view rest) {
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    // The authority ends at the first '/', '?' or '#'; the last '@' in it ends any userinfo, so
    // "//a@b@host/x" gives "host".
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 literal is returned without its brackets, or empty when the bracket is not
    // closed: "//[::1]:80" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
    }
    // Otherwise the port is cut at the first colon; "//:80" gives an empty host.
    return authority.substr(0, authority.find(':'));
}

}  // namespace

bool isPlainWebAddress(std::string_view address) {
    for (std::size_t pos = 0; pos < address.size();) {
        const auto cp = nextCodePoint(address, pos);
        if (!cp || isControl(*cp) || isExcludedAscii(*cp) || isInvisibleSpacing(*cp)) return false;
    }
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = address.substr(0, colon);
    if (!iequalsAscii(scheme, "http") && !iequalsAscii(scheme, "https")) return false;
    return !hostOf(address.substr(colon + 1)).empty();
}

}  // namespace vantelo::app
