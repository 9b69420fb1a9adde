#pragma once
// The one set of JSON rules for every record read from the web service or the
// state file, and for everything the launcher writes:
//  - reading: keys match fields without regard to letter case (an exact match
//    wins), unknown keys are ignored, a missing key or null leaves the field as
//    it was (its zero value in a fresh record), a value of the wrong type fails,
//    and only the first JSON value of a text is read;
//  - writing: keys in the order the record gives them, maps in ascending byte
//    order, and <, >, & (and U+2028, U+2029) written as \u escapes.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/timestamp.h"

namespace vantelo::json {

// Insertion-ordered, so that written records keep their field order and read
// objects keep document order.
using Value = nlohmann::ordered_json;

// Parses the first JSON value of `text`; anything after it is not read.
Result<Value> parseFirst(std::string_view text);

// Serialises `v`; indent < 0 gives the compact form, otherwise that many spaces
// per level. No trailing newline.
std::string write(const Value& v, int indent = -1);

// Name of a JSON value's type for error texts ("string", "number", ...).
std::string typeName(const Value& v);

// --- decoding -------------------------------------------------------------

Status decode(const Value& v, bool& out);
Status decode(const Value& v, int& out);
Status decode(const Value& v, std::int64_t& out);
Status decode(const Value& v, double& out);
Status decode(const Value& v, std::string& out);
Status decode(const Value& v, Timestamp& out);
Status decode(const Value& v, Value& out);  // any value, kept as it is

template <class T>
Status decode(const Value& v, std::vector<T>& out);
template <class T>
Status decode(const Value& v, std::map<std::string, T>& out);
template <class T>
Status decode(const Value& v, std::optional<T>& out);

// Records: a type R is decoded by `Status fromJson(const Value&, R&)`, found by
// argument-dependent lookup; it usually calls readObject.
template <class R>
auto decode(const Value& v, R& out) -> decltype(fromJson(v, out)) {
    return fromJson(v, out);
}

// One field of a record: its JSON key and how to decode into it.
struct Field {
    std::string_view key;
    std::function<Status(const Value&)> read;
};

template <class T>
Field field(std::string_view key, T& out) {
    return Field{key, [&out](const Value& v) { return decode(v, out); }};
}

// Reads an object into `fields` by the rules above. null reads as nothing;
// any other non-object fails.
Status readObject(const Value& v, std::initializer_list<Field> fields);

// parseFirst, then decode into a fresh T.
template <class T>
Result<T> decodeText(std::string_view text) {
    auto parsed = parseFirst(text);
    if (!parsed) return std::move(parsed).error();
    T out{};
    auto st = decode(*parsed, out);
    if (!st) return std::move(st).error();
    return out;
}

// --- encoding -------------------------------------------------------------

inline Value toJson(const std::string& s) { return Value(s); }
inline Value toJson(const char* s) { return Value(s); }
inline Value toJson(bool b) { return Value(b); }
inline Value toJson(int i) { return Value(i); }
inline Value toJson(std::int64_t i) { return Value(i); }
inline Value toJson(double d) { return Value(d); }
inline Value toJson(const Timestamp& t) { return Value(t.format()); }
inline Value toJson(const Value& v) { return v; }

template <class T>
Value toJson(const std::vector<T>& list);
template <class T>
Value toJson(const std::map<std::string, T>& map);
template <class T>
Value toJson(const std::optional<T>& v);

// --- template definitions -------------------------------------------------

Error typeError(const Value& v, std::string_view expected);

template <class T>
Status decode(const Value& v, std::vector<T>& out) {
    if (v.is_null()) return {};
    if (!v.is_array()) return typeError(v, "array");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        T element{};
        if (auto st = decode(item, element); !st) return st;
        out.push_back(std::move(element));
    }
    return {};
}

template <class T>
Status decode(const Value& v, std::map<std::string, T>& out) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "object");
    for (auto it = v.begin(); it != v.end(); ++it) {
        T element{};
        if (auto st = decode(it.value(), element); !st) return st;
        out[it.key()] = std::move(element);
    }
    return {};
}

template <class T>
Status decode(const Value& v, std::optional<T>& out) {
    if (v.is_null()) return {};
    T element{};
    if (auto st = decode(v, element); !st) return st;
    out = std::move(element);
    return {};
}

template <class T>
Value toJson(const std::vector<T>& list) {
    Value out = Value::array();
    for (const auto& item : list) out.push_back(toJson(item));
    return out;
}

template <class T>
Value toJson(const std::map<std::string, T>& map) {
    Value out = Value::object();
    for (const auto& [k, item] : map) out[k] = toJson(item);  // std::map iterates in byte order
    return out;
}

template <class T>
Value toJson(const std::optional<T>& v) {
    return v ? toJson(*v) : Value(nullptr);
}

}  // namespace vantelo::json
