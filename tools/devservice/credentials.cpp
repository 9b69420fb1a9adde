/*
 * Hashes passwords as SHA-256 over a random 16-byte salt followed by the password, and keeps salt
 * and digest as lowercase hex. Checking recomputes the digest with the stored salt. Tokens are 32
 * random bytes, which makes 64 hex characters. tokenDigest hashes a token with an empty salt, so
 * equal tokens always give equal digests.
 */
#include "credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace devservice {
namespace {

std::string toHex(const unsigned char* data, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0x0F];
    }
    return out;
}

// Accepts either letter case and clears out first. For example, "0aFf" gives {0x0a, 0xff}. An odd
// length or any non-hex character returns false, possibly leaving out partly filled.
bool fromHex(std::string_view hex, std::vector<unsigned char>& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("no random bytes");
    return toHex(buf.data(), buf.size());
}

std::vector<unsigned char> sha256(const std::vector<unsigned char>& salt, std::string_view password) {
    // The buffer is sized for the largest digest, then shrunk to the 32 bytes SHA-256 reports.
    std::vector<unsigned char> md(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                    EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, md.data(), &len) == 1;
    // The context is freed before any throw, so a failed step does not leak it.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SHA-256 failed");
    md.resize(len);
    return md;
}

}  // namespace

PasswordDigest digestPassword(std::string_view password) {
    PasswordDigest d;
    d.saltHex = randomHex(16);
    std::vector<unsigned char> salt;
    // The result needs no check: randomHex always yields an even number of lowercase hex
    // characters.
    fromHex(d.saltHex, salt);
    const auto md = sha256(salt, password);
    d.sha256Hex = toHex(md.data(), md.size());
    return d;
}

bool passwordMatches(const PasswordDigest& stored, std::string_view password) {
    std::vector<unsigned char> salt, expected;
    if (!fromHex(stored.saltHex, salt) || !fromHex(stored.sha256Hex, expected)) return false;
    const auto md = sha256(salt, password);
    // The size check rejects a stored digest of the wrong length. CRYPTO_memcmp's running time
    // does not depend on where the bytes differ.
    return md.size() == expected.size() && CRYPTO_memcmp(md.data(), expected.data(), md.size()) == 0;
}

std::string newToken() { return randomHex(32); }

std::string tokenDigest(std::string_view token) {
    const auto md = sha256({}, token);
    return toHex(md.data(), md.size());
}

}  // namespace devservice
