/*
 * Base64 conversion through OpenSSL's block functions; decoding input is checked against the
 * alphabet and the padding rules before OpenSSL sees it.
 */
#include "base/base64.h"

#include <openssl/evp.h>

namespace vantelo {

std::string base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 5 bytes take 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return Error("illegal base64 data: length is not a multiple of 4");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        // '=' is allowed only in the last two positions and only as a trailing run: "QQ==" and
        // "QUI=" pass, "QQ=A" fails.
        const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alpha && !pad) return Error("illegal base64 data at input byte " + std::to_string(i));
    }
    std::string out(3 * (text.size() / 4), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return Error("illegal base64 data");
    // EVP_DecodeBlock counts padding as zero bytes.
    std::size_t len = static_cast<std::size_t>(n);
    // Example: "QUI=" decodes with n = 3 and drops one byte, giving "AB"; "QQ==" drops two, giving
    // "A".
    if (!text.empty() && text.back() == '=') --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

}  // namespace vantelo
