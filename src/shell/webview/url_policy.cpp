/*
 * Decides where addresses may go: whether an address is the page's own origin, what the web view
 * does with each navigation request, and whether an address may be handed to the browser. A small
 * parser extracts only the lower-cased scheme and host. Own origin means an authority whose scheme
 * and host equal kPageScheme and kPageHost, with port and user info ignored. checkBrowserURL first
 * scans the text code point by code point, then admits http(s) with a host and non-empty mailto.
 */
#include "shell/webview/url_policy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace vantelo::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct ParsedURL {
    std::string scheme;  // lower case
    bool hasAuthority = false;
    std::string host;  // lower case, without user info and port
};

// Splits "scheme://[user@]host[:port]/..." far enough for the checks here.
std::optional<ParsedURL> parseURL(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (unsigned char c : scheme) {
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    ParsedURL out;
    out.scheme = lower(scheme);
    std::string_view rest = url.substr(colon + 1);
    // Without "//" after the colon, as in mailto: or about:blank, hasAuthority stays false and
    // host stays empty.
    if (rest.substr(0, 2) == "//") {
        out.hasAuthority = true;
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        // The last '@' in the authority ends the user info, so "a@b@host" yields "host".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // A bracketed IPv6 host keeps its brackets and loses what follows ']': "[::1]:80" gives
        // "[::1]"; an unclosed '[' keeps the whole authority.
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            out.host = lower(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
        } else {
            out.host = lower(authority.substr(0, authority.find(':')));
        }
    }
    return out;
}

// Decodes one UTF-8 sequence at `i`; nullopt for malformed input.
std::optional<std::uint32_t> nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool isInvisibleSpacing(std::uint32_t cp) {
    return cp == 0x00A0 || cp == 0x00AD || cp == 0x034F || cp == 0x061C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0 ||
           (cp >= 0xFFF0 && cp <= 0xFFF8);
}

// C0 controls, DEL and C1 controls.
bool isControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Characters with a meaning to command shells that may not appear unescaped in
// a well-formed address. (&, ;, $, ' and parentheses are legal in addresses
// and common in query strings; they stay.)
bool isShellMetacharacter(std::uint32_t cp) {
    switch (cp) {
        case ' ':
        case '`':
        case '|':
        case '<':
        case '>':
        case '"':
        case '\\':
        case '^':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}

// Compared without regard to case, and only these two exact addresses match, so "about:blank#x"
// does not.
bool isAboutBlank(const std::string& uri) {
    const std::string l = lower(uri);
    return l == "about:blank" || l == "about:srcdoc";
}

}  // namespace

bool isOwnOrigin(std::string_view uri) {
    auto parsed = parseURL(uri);
    return parsed && parsed->hasAuthority && parsed->scheme == kPageScheme && parsed->host == kPageHost;
}

bool mainFrameMayShow(std::string_view uri) { return isOwnOrigin(uri); }

Status checkBrowserURL(std::string_view url) {
    if (url.empty()) return Error("empty address");
    for (std::size_t i = 0; i < url.size();) {
        const auto cp = nextCodePoint(url, i);
        if (!cp) return Error("address is not valid UTF-8");
        if (isControl(*cp)) return Error("address contains a control character");
        if (isShellMetacharacter(*cp)) return Error("address contains a shell metacharacter");
        if (isInvisibleSpacing(*cp)) return Error("address contains an invisible spacing character");
    }
    const auto parsed = parseURL(url);
    if (!parsed) return Error("address has no scheme");
    if (parsed->scheme == "http" || parsed->scheme == "https") {
        // "[]" is the empty IPv6 literal that the bracket rule in parseURL can produce.
        if (!parsed->hasAuthority || parsed->host.empty() || parsed->host == "[]") {
            return Error("web address has no host");
        }
        return {};
    }
    if (parsed->scheme == "mailto") {
        // 7 is the length of "mailto:", so "mailto:" alone fails and "mailto:a" passes, whatever
        // the case of the scheme.
        if (url.size() <= 7) return Error("mail address is empty");
        return {};
    }
    return Error("scheme \"" + parsed->scheme + "\" is not allowed");
}

NavigationVerdict decideNavigation(const NavigationRequest& request) {
    if (request.kind == NavigationKind::NewWindow) {
        // The page opens no windows of its own; a link the user activates opens
        // in the browser (the address is checked again there).
        if (request.userGesture && !isOwnOrigin(request.uri)) return NavigationVerdict::OpenInBrowser;
        return NavigationVerdict::Block;
    }
    if (isOwnOrigin(request.uri) || isAboutBlank(request.uri)) return NavigationVerdict::Allow;
    const auto parsed = parseURL(request.uri);
    const bool web = parsed && (parsed->scheme == "http" || parsed->scheme == "https");
    if (request.linkClicked && request.userGesture) return NavigationVerdict::OpenInBrowser;
    // Embedded players load in subframes; the main frame is kept on the own
    // origin separately, as this decision cannot tell the frames apart.
    if (web) return NavigationVerdict::Allow;
    return NavigationVerdict::Block;
}

}  // namespace vantelo::shell
