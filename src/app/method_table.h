#pragma once
// The bridge's method table: each bound method by name, with its arguments
// decoded from a JSON array into the method's parameter types and its result
// encoded back. Independent of any web view; every shell calls through it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

// A call's outcome: a JSON result, no value (nullopt), or the error whose text
// rejects the page's call.
using CallResult = Result<std::optional<json::Value>>;

class MethodTable {
public:
    using Handler = std::function<CallResult(const json::Value& args)>;

    // Binds `fn` under `name`. Its parameters are decoded from the call's
    // arguments; a Status or Result return value may fail the call.
    template <class Ret, class... Args>
    void bind(const std::string& name, std::function<Ret(Args...)> fn);

    // Runs the method. Unknown names, a wrong argument count or an argument of
    // the wrong type fail with the bridge's own text and run nothing.
    CallResult call(const std::string& name, const json::Value& args) const;

    bool has(const std::string& name) const { return handlers_.count(name) != 0; }
    std::vector<std::string> names() const;

private:
    template <class T>
    static CallResult encode(T&& value);

    std::map<std::string, Handler> handlers_;
};

// --- template definitions ---------------------------------------------------

Error argumentCountError(const std::string& name, std::size_t want, std::size_t got);
Error argumentError(const std::string& name, std::size_t index, Error cause);

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
CallResult MethodTable::encode(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, Status>) {
        if (!value.ok()) return value.error();
        return std::optional<json::Value>{};
    } else if constexpr (IsResult<V>::value) {
        // Result<U>
        if (!value.ok()) return value.error();
        using json::toJson;
        return std::optional<json::Value>(toJson(*value));
    } else {
        using json::toJson;
        return std::optional<json::Value>(toJson(value));
    }
}

template <class Ret, class... Args>
void MethodTable::bind(const std::string& name, std::function<Ret(Args...)> fn) {
    handlers_[name] = [name, fn = std::move(fn)](const json::Value& args) -> CallResult {
        constexpr std::size_t kCount = sizeof...(Args);
        if (!args.is_array() || args.size() != kCount) {
            return argumentCountError(name, kCount, args.is_array() ? args.size() : 0);
        }
        std::tuple<std::decay_t<Args>...> decoded{};
        std::optional<Error> failure;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (([&] {
                 if (failure) return;
                 using json::decode;
                 if (auto st = decode(args[I], std::get<I>(decoded)); !st) {
                     failure = argumentError(name, I, std::move(st).error());
                 }
             }()),
             ...);
        }(std::index_sequence_for<Args...>{});
        if (failure) return *failure;
        if constexpr (std::is_void_v<Ret>) {
            std::apply(fn, decoded);
            return std::optional<json::Value>{};
        } else {
            return encode(std::apply(fn, decoded));
        }
    };
}

}  // namespace vantelo::app
