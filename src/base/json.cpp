/*
 * Implements the JSON rules declared in json.h on top of nlohmann's ordered_json. Each scalar
 * decode returns success without touching `out` when the value is null, and fails through
 * typeError when the type is wrong. readObject walks an object's keys in document order, finds
 * each key's Field by an exact match first and a case-folded match second, and runs that Field's
 * reader. Any failure is wrapped with the field name, so nested records give chains of field
 * names.
 */
#include "base/json.h"

#include <sstream>

#include <utf8proc.h>

namespace vantelo::json {
namespace {

// Case-folded form of a key, for matching without regard to letter case.
std::string fold(std::string_view s) {
    utf8proc_uint8_t* folded = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                static_cast<utf8proc_ssize_t>(s.size()), &folded,
                                static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
    // utf8proc reports invalid input with a negative count; the fallback then lower-cases only
    // ASCII letters.
    if (n < 0) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(n));
    // utf8proc_map allocates its output with malloc, so the result is copied out and the buffer
    // released here.
    std::free(folded);
    return out;
}

}  // namespace

Result<Value> parseFirst(std::string_view text) {
    // operator>> reads one value and leaves the rest of the stream unread.
    std::istringstream in{std::string(text)};
    Value v;
    try {
        in >> v;
    } catch (const Value::exception& e) {
        std::string what = e.what();
        // nlohmann prefixes "[json.exception.parse_error.101] "; keep the readable part.
        if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
        // When nothing readable remains after the prefix, a fixed text is returned instead of an
        // empty message.
        return Error(what.empty() ? "invalid JSON" : what);
    }
    return v;
}

std::string write(const Value& v, int indent) {
    // Non-ASCII text is written as raw UTF-8, and the replace handler turns invalid UTF-8 into
    // U+FFFD instead of throwing.
    const std::string raw = v.dump(indent, ' ', false, Value::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // These characters can only occur inside strings in serialised JSON.
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            // E2 80 A8 and E2 80 A9 are the UTF-8 bytes of U+2028 and U+2029. The bounds check
            // makes sure both trailing bytes exist before the two extra bytes are skipped.
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out += c;
    }
    return out;
}

std::string typeName(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: return "number";
        case Value::value_t::string: return "string";
        case Value::value_t::array: return "array";
        case Value::value_t::object: return "object";
        // Covers nlohmann's remaining kinds, such as binary and discarded values.
        default: return "value";
    }
}

Error typeError(const Value& v, std::string_view expected) {
    std::string got = typeName(v);
    // Numbers add their value to the message, so 3.5 read as an integer gives "cannot read number
    // 3.5 as integer".
    if (v.is_number()) got += " " + v.dump();
    return Error("cannot read " + got + " as " + std::string(expected));
}

Status decode(const Value& v, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return typeError(v, "bool");
    out = v.get<bool>();
    return {};
}

Status decode(const Value& v, std::int64_t& out) {
    if (v.is_null()) return {};
    // A float such as 1.0 matches neither branch and fails, even though it is whole.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values are accepted only up to INT64_MAX, so 2^63 fails.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = static_cast<std::int64_t>(u);
            return {};
        }
    }
    return typeError(v, "integer");
}

Status decode(const Value& v, int& out) {
    // Starting from the current value means a null, which leaves `wide` untouched, writes the same
    // value back.
    std::int64_t wide = out;
    if (auto st = decode(v, wide); !st) return st;
    // For example, 3000000000 fails with "cannot read number 3000000000 as 32-bit integer".
    if (wide < INT32_MIN || wide > INT32_MAX) return typeError(v, "32-bit integer");
    out = static_cast<int>(wide);
    return {};
}

Status decode(const Value& v, double& out) {
    if (v.is_null()) return {};
    if (!v.is_number()) return typeError(v, "number");
    out = v.get<double>();
    return {};
}

Status decode(const Value& v, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, "string");
    out = v.get<std::string>();
    return {};
}

Status decode(const Value& v, Timestamp& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, "timestamp");
    auto t = Timestamp::parse(v.get_ref<const std::string&>());
    // The parse error from Timestamp is returned without added context; readObject adds the field
    // name.
    if (!t) return std::move(t).error();
    out = *t;
    return {};
}

Status decode(const Value& v, Value& out) {
    out = v;
    return {};
}

Status readObject(const Value& v, std::initializer_list<Field> fields) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "object");
    // Folded field keys are computed at most once per call, and only when some key fails to match
    // exactly.
    std::vector<std::string> foldedFields;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        const Field* match = nullptr;
        for (const Field& f : fields) {
            if (f.key == key) { match = &f; break; }
        }
        if (match == nullptr) {
            if (foldedFields.empty()) {
                for (const Field& f : fields) foldedFields.push_back(fold(f.key));
            }
            const std::string k = fold(key);
            std::size_t i = 0;
            for (const Field& f : fields) {
                // foldedFields was filled in the same order as `fields`, so index i pairs each
                // folded key with its Field.
                if (foldedFields[i++] == k) { match = &f; break; }
            }
        }
        // Keys that match no field are skipped without error.
        if (match == nullptr) continue;
        if (auto st = match->read(it.value()); !st) {
            // Wrapping gives, for example, field "count": cannot read string as integer.
            return Error("field \"" + std::string(match->key) + "\"", std::move(st).error());
        }
    }
    return {};
}

}  // namespace vantelo::json
