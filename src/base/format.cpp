/*
 * Text helpers for messages. quote() walks its input one UTF-8 sequence at a time through
 * utf8SequenceLength and escapes anything that is not plainly printable. strprintf() formats
 * printf-style into a string sized by a first, measuring pass; quote() and hex08() both build on
 * it. trimSpace() returns a view into its argument.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>

namespace vantelo {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // ASCII bytes are complete one-byte sequences with the code point equal to the byte.
    if (b0 < 0x80) { cp = b0; return 1; }
    std::size_t len = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text counts as invalid, so the loop below never reads
    // past s.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms, values beyond U+10FFFF and surrogates. Example: C3 A9 gives cp
    // = (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2. C0 80 gives 0,
    // below min, so it returns 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string quote(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8SequenceLength(text, i, cp);
        // Only the first byte of an invalid sequence is escaped; the following bytes are examined
        // again from the next position.
        if (len == 0) {
            const auto b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
            ++i;
            continue;
        }
        switch (cp) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                // Remaining C0 controls and DEL use two hex digits, so 0x1B becomes \x1b.
                if (cp < 0x20 || cp == 0x7F) {
                    out += "\\x";
                    out += hex[cp >> 4];
                    out += hex[cp & 0xF];
                } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029) {
                    out += strprintf("\\u%04x", static_cast<unsigned>(cp));
                } else {
                    // Other valid sequences are copied byte for byte, not re-encoded.
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

// For example, 255 gives "000000FF".
std::string hex08(std::uint32_t value) { return strprintf("%08X", value); }

std::string strprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf consumes a va_list, so it measures with a copy and keeps args for the
    // real write.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte holds the terminating NUL that vsnprintf writes. The string is then
        // trimmed back to n.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

// The result points into `text` and is valid only while that storage lives. Empty or
// all-whitespace input gives an empty view.
std::string_view trimSpace(std::string_view text) {
    const char* ws = " \t\n\r\f\v";
    const auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

}  // namespace vantelo
