#pragma once
// Text formatting helpers for the message formats used across the launcher.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantelo {

// %q: the text in double quotes with backslash escapes (a backslash shows doubled,
// control characters as \n, \t, \x1b ..., invalid UTF-8 bytes as \xNN).
std::string quote(std::string_view text);

// %08X: an unsigned number in upper-case hexadecimal, at least eight digits.
std::string hex08(std::uint32_t value);

// printf-style formatting into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Removes leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view text);

}  // namespace vantelo
