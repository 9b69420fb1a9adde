/*
 * Parses the text form of a Wine registry hive into a tree of Key objects. Parser reads it through
 * Lines: the signature line first, then "[path]" lines that select the current key, creating it
 * when needed, and "name"=data or @=data lines that add values to that key. Names and string data
 * pass through parseEscaped into UTF-16 units and back to UTF-8, and only the two string types
 * keep their text. After the last line finish sorts every key's children by upper-case name;
 * finish and Key's destructor both walk the tree without recursion.
 */
#include "platform/linux/reg_file.h"

#include <algorithm>

#include "base/text_case.h"

namespace vantelo::platform::reg {

namespace {

constexpr std::string_view kSignature = "WINE REGISTRY Version 2";

// ASCII whitespace only, unaffected by the locale, unlike std::isspace.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check isHex first; any other character yields a meaningless value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string_view skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

// For example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 code units to UTF-8, up to the first NUL; a surrogate without its
// partner becomes U+FFFD, as Windows' own conversions do.
std::string utf16ToUtf8(const std::u16string& units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // String data ends at its first NUL, as readers of a string value see it.
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // For example 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i] into `units`; an invalid byte counts as
// U+FFFD. Returns the bytes read.
std::size_t decodeUtf8(std::string_view s, std::size_t i, std::u16string& units) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    // C0, C1 and F5 to FF never start a sequence; overlong three- and four-byte forms are caught
    // after decoding.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        units.push_back(0xFFFD);
        // A bad lead byte or a sequence cut off by the end consumes one byte, so the next byte is
        // tried as a fresh start.
        return 1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            units.push_back(0xFFFD);
            return 1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // For example E0 80 80 decodes to 0, below 0x800, and so counts as invalid.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        units.push_back(0xFFFD);
        return 1;
    }
    if (cp >= 0x10000) {
        // For example 0x1F600 becomes 0xD83D and 0xDE00.
        units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(cp));
    }
    return static_cast<std::size_t>(len);
}

// Reads an escaped string up to `endChar` into UTF-16 units. Returns the
// number of bytes consumed including the delimiter, or 0 when the delimiter
// never comes (a NUL byte ends the search, as in Wine).
std::size_t parseEscaped(std::string_view s, char endChar, std::u16string& units) {
    units.clear();
    std::size_t i = 0;
    while (i < s.size() && s[i] != endChar && s[i] != '\0') {
        const char c = s[i];
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 0x80) {
                units.push_back(static_cast<char16_t>(c));
                ++i;
            } else {
                i += decodeUtf8(s, i, units);
            }
            continue;
        }
        ++i;
        // A backslash as the last byte leaves the string unterminated.
        if (i >= s.size()) return 0;
        const char e = s[i];
        switch (e) {
        case 'a': units.push_back(u'\a'); ++i; break;
        case 'b': units.push_back(u'\b'); ++i; break;
        case 'e': units.push_back(0x1B); ++i; break;
        case 'f': units.push_back(u'\f'); ++i; break;
        case 'n': units.push_back(u'\n'); ++i; break;
        case 'r': units.push_back(u'\r'); ++i; break;
        case 't': units.push_back(u'\t'); ++i; break;
        case 'v': units.push_back(u'\v'); ++i; break;
        // Up to four hex digits: "\x41" gives 'A' and "\x263a" gives U+263A; "\x" with no digit
        // after it gives a literal 'x'.
        case 'x': {
            ++i;
            if (i >= s.size() || !isHex(s[i])) {
                units.push_back(u'x');
                break;
            }
            unsigned v = 0;
            for (int k = 0; k < 4 && i < s.size() && isHex(s[i]); ++k, ++i) v = v * 16 + static_cast<unsigned>(hexValue(s[i]));
            units.push_back(static_cast<char16_t>(v));
            break;
        }
        // Up to three octal digits: "\101" gives 'A', and "\777" gives 511.
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            unsigned v = 0;
            for (int k = 0; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i) v = v * 8 + static_cast<unsigned>(s[i] - '0');
            units.push_back(static_cast<char16_t>(v));
            break;
        }
        case '\0':
            return 0;
        // Any other escaped character stands for itself, so "\\" is a backslash and "\"" a quote
        // that does not end the string.
        default:
            if (static_cast<unsigned char>(e) < 0x80) {
                units.push_back(static_cast<char16_t>(e));
                ++i;
            } else {
                i += decodeUtf8(s, i, units);
            }
            break;
        }
    }
    // For example "ab\"" with '"' as endChar returns 3.
    if (i >= s.size() || s[i] != endChar) return 0;
    return i + 1;
}

// The text lines of the file, one at a time.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const auto nl = text_.find('\n', pos_);
        const auto end = nl == std::string_view::npos ? text_.size() : nl;
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads comma-separated hex bytes ("hex:" data); returns the bytes consumed,
// or npos for a byte out of range. Stops at the first character that starts
// no byte.
std::size_t parseHexBytes(std::string_view s, std::string* out) {
    std::size_t i = 0;
    while (i < s.size() && isHex(s[i])) {
        unsigned v = 0;
        while (i < s.size() && isHex(s[i])) {
            v = v * 16 + static_cast<unsigned>(hexValue(s[i]));
            if (v > 0xFF) return std::string_view::npos;
            ++i;
        }
        if (out != nullptr) out->push_back(static_cast<char>(v));
        while (i < s.size() && isSpace(s[i])) ++i;
        if (i < s.size() && s[i] == ',') ++i;
        while (i < s.size() && isSpace(s[i])) ++i;
    }
    return i;
}

struct DataType {
    std::string_view prefix;
    std::int64_t type;  // -1: given in the prefix, as in "hex(2):"
    enum Parse { String, Binary, Dword } parse;
};

// Entries are matched in table order against the start of the data, and the first match wins.
constexpr DataType kDataTypes[] = {
    {"\"", kTypeString, DataType::String},
    {"str:\"", kTypeString, DataType::String},
    {"str(2):\"", kTypeExpandString, DataType::String},
    {"str(7):\"", 7, DataType::String},
    {"hex:", 3, DataType::Binary},
    {"dword:", 4, DataType::Dword},
    {"hex(", -1, DataType::Binary},
};

class Parser {
public:
    explicit Parser(std::string_view text) : lines_(text) {}

    // nullopt only when the first line, once a trailing '\r' is stripped, is not exactly the
    // signature; value lines before any key, or after a key line that failed, are dropped because
    // current is null.
    std::optional<Hive> run() {
        std::string_view line;
        if (!lines_.next(line) || line != kSignature) return std::nullopt;
        Hive hive;
        hive.root.upperName = "";
        Key* current = nullptr;
        while (lines_.next(line)) {
            const auto p = skipSpace(line);
            if (p.empty()) continue;
            switch (p[0]) {
            // Each key line is a full path from the root, never relative to the previous key.
            case '[': current = loadKey(hive.root, p.substr(1)); break;
            case '@':
            case '"':
                if (current != nullptr) loadValue(*current, p);
                break;
            default: break;  // options ("#time=", "#link", ...), comments, unreadable lines
            }
        }
        finish(hive.root);
        return hive;
    }

private:
    // In "[Software\\Wine] 1234" parseEscaped turns the doubled backslash into one and stops at
    // ']', ignoring what follows; each part is then found case-insensitively or created under its
    // first spelling. An unterminated name returns null, so that key's values are skipped.
    Key* loadKey(Key& root, std::string_view s) {
        if (parseEscaped(s, ']', units_) == 0) return nullptr;
        const std::string path = utf16ToUtf8Full(units_);
        Key* key = &root;
        for (auto part : splitKeyPath(path)) {
            std::string upper = upperText(part);
            auto it = key->byUpperName.find(upper);
            if (it != key->byUpperName.end()) {
                key = it->second;
                continue;
            }
            auto child = std::make_unique<Key>();
            child->name = std::string(part);
            child->upperName = upper;
            Key* raw = child.get();
            key->children.push_back(std::move(child));
            key->byUpperName.emplace(std::move(upper), raw);
            key = raw;
        }
        return key;
    }

    // A key name keeps every character, NULs included (they cannot split a path).
    static std::string utf16ToUtf8Full(const std::u16string& units) {
        std::string out;
        std::u16string piece;
        for (auto u : units) {
            if (u == 0) {
                out += utf16ToUtf8(piece);
                out.push_back('\0');
                piece.clear();
            } else {
                piece.push_back(u);
            }
        }
        out += utf16ToUtf8(piece);
        return out;
    }

    // Every early return drops the whole line; a value starting with '@' has an empty name.
    void loadValue(Key& key, std::string_view s) {
        Value v;
        std::string_view rest;
        if (s[0] == '@') {
            rest = s.substr(1);
        } else {
            const auto used = parseEscaped(s.substr(1), '"', units_);
            if (used == 0) return;
            v.name = utf16ToUtf8Full(units_);
            rest = s.substr(1 + used);
        }
        rest = skipSpace(rest);
        if (rest.empty() || rest[0] != '=') return;
        rest = skipSpace(rest.substr(1));

        const DataType* dt = nullptr;
        for (const auto& candidate : kDataTypes) {
            if (rest.substr(0, candidate.prefix.size()) == candidate.prefix) {
                dt = &candidate;
                break;
            }
        }
        if (dt == nullptr) return;
        std::int64_t type = dt->type;
        rest = rest.substr(dt->prefix.size());
        // For "hex(2):" the hex number between the parentheses becomes the type; the loop stops
        // once n passes 32 bits, so a longer number fails the check below.
        if (type < 0) {  // "hex(N):"
            std::size_t i = 0;
            std::uint64_t n = 0;
            while (i < rest.size() && isHex(rest[i]) && n <= 0xFFFFFFFFu) n = n * 16 + static_cast<unsigned>(hexValue(rest[i++]));
            if (i == 0 || n > 0xFFFFFFFFu || rest.substr(i, 2) != "):") return;
            type = static_cast<std::int64_t>(n);
            rest = rest.substr(i + 2);
        }
        v.type = static_cast<std::uint32_t>(type);
        // Only the two string types keep their data; every other type's data is parsed for syntax
        // alone.
        const bool keepText = v.type == kTypeString || v.type == kTypeExpandString;

        switch (dt->parse) {
        case DataType::String:
            if (parseEscaped(rest, '"', units_) == 0) return;
            if (keepText) v.text = utf16ToUtf8(units_);
            break;
        case DataType::Dword: {
            std::size_t i = 0;
            while (i < rest.size() && isHex(rest[i])) ++i;
            // One to eight hex digits are required; the value itself is not kept.
            if (i == 0 || i > 8) return;
            break;
        }
        // A line ending in a backslash continues on the next line, which is read here so run never
        // sees it; when parsing fails midway the value is dropped along with the lines already
        // read.
        case DataType::Binary: {
            std::string bytes;
            std::string* out = keepText ? &bytes : nullptr;
            for (;;) {
                const auto used = parseHexBytes(rest, out);
                if (used == std::string_view::npos) return;
                rest = skipSpace(rest.substr(used));
                if (rest.empty()) break;
                if (rest[0] != '\\') return;
                std::string_view next;
                if (!lines_.next(next)) return;
                rest = skipSpace(next);
            }
            // Pairs of bytes form little-endian UTF-16 units, so 41,00,42,00 gives "AB"; an odd
            // last byte is dropped.
            if (keepText) {
                std::u16string units;
                units.reserve(bytes.size() / 2);
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
                }
                v.text = utf16ToUtf8(units);
            }
            break;
        }
        }
        // A repeated name replaces the earlier value in its old place, so valueIndex stays valid.
        v.upperName = upperText(v.name);
        auto it = key.valueIndex.find(v.upperName);
        if (it != key.valueIndex.end()) {  // a later line replaces the value, as in Wine
            key.values[it->second] = std::move(v);
            return;
        }
        key.valueIndex.emplace(v.upperName, key.values.size());
        key.values.push_back(std::move(v));
    }

    // Sorting moves only the unique_ptrs, so the Key pointers in byUpperName remain valid.
    static void finish(Key& key) {
        std::sort(key.children.begin(), key.children.end(),
                  [](const auto& a, const auto& b) { return a->upperName < b->upperName; });
        // Iteratively, so that a hostile nesting depth cannot exhaust the stack.
        std::vector<Key*> pending;
        for (auto& c : key.children) pending.push_back(c.get());
        while (!pending.empty()) {
            Key* k = pending.back();
            pending.pop_back();
            std::sort(k->children.begin(), k->children.end(),
                      [](const auto& a, const auto& b) { return a->upperName < b->upperName; });
            for (auto& c : k->children) pending.push_back(c.get());
        }
    }

    Lines lines_;
    std::u16string units_;
};

}  // namespace

// The argument must already be upper-case, as upperText makes it, because the map is keyed on that
// form.
const Key* Key::child(const std::string& upper) const {
    auto it = byUpperName.find(upper);
    return it == byUpperName.end() ? nullptr : it->second;
}

const Value* Key::value(const std::string& upper) const {
    // values and valueIndex agree because loadValue updates them together; both lookups expect an
    // upper-case name.
    if (values.size() <= 16) {  // a short scan beats hashing the name
        for (const auto& v : values) {
            if (v.upperName == upper) return &v;
        }
        return nullptr;
    }
    auto it = valueIndex.find(upper);
    return it == valueIndex.end() ? nullptr : &values[it->second];
}

Key::~Key() {
    // Iteratively, so that a hostile nesting depth cannot exhaust the stack.
    std::vector<std::unique_ptr<Key>> pending = std::move(children);
    while (!pending.empty()) {
        auto k = std::move(pending.back());
        pending.pop_back();
        for (auto& c : k->children) pending.push_back(std::move(c));
        k->children.clear();
    }
}

std::optional<Hive> parseRegistryText(std::string_view text) { return Parser(text).run(); }

// For example "\A\\B\" yields "A" and "B"; the parts are views into path, so path must outlive
// them.
std::vector<std::string_view> splitKeyPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto next = path.find('\\', i);
        const auto end = next == std::string_view::npos ? path.size() : next;
        if (end > i) parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

}  // namespace vantelo::platform::reg
