/*
 * Maps UTF-8 text to lower or upper case one code point at a time, and compares two texts under
 * simple case folding. Bytes below 0x80 are mapped directly. Other bytes are decoded with
 * utf8proc, mapped, and encoded again. A byte that starts no valid sequence is copied through on
 * its own. equalFold walks both texts in step with the same decoder, so it compares code points,
 * not bytes.
 */
#include "base/text_case.h"

#include <utf8proc.h>

namespace vantelo {

namespace {

// Decodes the code point at `i`; -1 for a byte that starts no valid sequence.
// Advances `i` past what was read (one byte for an invalid one).
utf8proc_int32_t next(std::string_view s, std::size_t& i) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A result of zero or less covers utf8proc_iterate's negative error codes. Stepping one byte
    // still makes progress, so a malformed run is consumed byte by byte.
    if (n <= 0) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(n);
    return cp;
}

// `ascii` handles single bytes below 0x80 without decoding. `map` takes and returns a code point
// whose encoding may differ in length from the input, so the reserve is only a starting size.
template <class Ascii, class Map>
void mapText(std::string_view text, std::string& out, Ascii ascii, Map map) {
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {  // the common case, without the decoder
            out.push_back(ascii(static_cast<char>(c)));
            ++i;
            continue;
        }
        // `start` keeps the position because `next` has already moved `i` past the bad byte. Only
        // that one byte is copied, and the following byte is tried again as a sequence start.
        const std::size_t start = i;
        const auto cp = next(text, i);
        if (cp < 0) {
            out.push_back(text[start]);
            continue;
        }
        utf8proc_uint8_t buf[4];
        // utf8proc_encode_char writes at most four bytes and returns how many it wrote.
        const auto len = utf8proc_encode_char(map(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void lowerTextInto(std::string_view text, std::string& out) {
    mapText(text, out, asciiLower, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

void upperTextInto(std::string_view text, std::string& out) {
    mapText(text, out, asciiUpper, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}

std::string lowerText(std::string_view text) {
    std::string out;
    lowerTextInto(text, out);
    return out;
}

std::string upperText(std::string_view text) {
    std::string out;
    upperTextInto(text, out);
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::size_t si = i, sj = j;
        const auto ca = next(a, i);
        const auto cb = next(b, j);
        if (ca < 0 || cb < 0) {
            // Invalid bytes only equal the same invalid bytes.
            if (ca != cb || a[si] != b[sj]) return false;
            continue;
        }
        if (ca == cb) continue;
        // A match of either the lower forms or the upper forms counts as equal, which catches
        // pairs that agree under only one of the two mappings.
        if (utf8proc_tolower(ca) == utf8proc_tolower(cb)) continue;
        if (utf8proc_toupper(ca) == utf8proc_toupper(cb)) continue;
        return false;
    }
    // Both texts must be used up: "ab" against "a" fails here after the shared prefix matched.
    return i == a.size() && j == b.size();
}

}  // namespace vantelo
