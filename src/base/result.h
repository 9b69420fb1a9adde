/*
 * Result<T> stores either a value at variant index 0 or an Error at index 1, and converts
 * implicitly from either one, so functions can just return a value or an Error. Accessors assert
 * the expected state; the rvalue overloads let callers move the error or the value out of a
 * temporary. Status, the void specialization, holds only an optional Error, and its default state
 * is success. VANTELO_TRY returns the failure of a Result expression from the enclosing function.
 */
#pragma once
// Result<T>: a value or an Error. Status is Result<void>.
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace vantelo {

template <class T>
class [[nodiscard]] Result {
    // With T equal to Error, both constructors would take the same argument, and ok() could not
    // tell the two states apart.
    static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> is not meaningful");

public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
    // Excluding Error and Result keeps this converting constructor from capturing failures or
    // copies. For example, a string literal returned as Result<std::string> builds a std::string
    // first.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Error> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT(implicit)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // With NDEBUG the assert disappears, and std::get then throws std::bad_variant_access when the
    // wrong alternative is held.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    // Used as std::move(r).error() to pass a failure on without copying its cause chain.
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed Status means success.
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}  // NOLINT(implicit)

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { assert(!ok()); return *e_; }
    Error&& error() && { assert(!ok()); return std::move(*e_); }

private:
    std::optional<Error> e_;
};

using Status = Result<void>;

// Spells out success where a bare {} would be unclear.
inline Status okStatus() { return {}; }

}  // namespace vantelo

// Returns the error of `expr` (a Result) from the enclosing function when it failed.
#define VANTELO_TRY(expr)                                 \
    do {                                                  \
        auto vantelo_try_r_ = (expr);                     \
        if (!vantelo_try_r_.ok())                         \
            return std::move(vantelo_try_r_).error();     \
    } while (0)
