#pragma once
// Passwords kept as salted SHA-256 digests, and random tokens.
#include <string>
#include <string_view>

namespace devservice {

struct PasswordDigest {
    std::string saltHex;
    std::string sha256Hex;
};

// A fresh random salt and the digest of salt bytes followed by the password.
PasswordDigest digestPassword(std::string_view password);
// True when `password` matches; compares in constant time.
bool passwordMatches(const PasswordDigest& stored, std::string_view password);
// 32 random bytes in hexadecimal.
std::string newToken();
// SHA-256 of a token in hexadecimal: what the service keeps instead of the token.
std::string tokenDigest(std::string_view token);

}  // namespace devservice
