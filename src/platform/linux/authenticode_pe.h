#pragma once
// The parts of a PE file (setup programs) that Authenticode covers: the
// certificate table with the embedded signature, and the image digest that
// excludes the checksum, the table's directory entry and the table itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/linux/authenticode_files.h"

namespace vantelo::platform::authenticode {

struct PeLayout {
    std::uint64_t checksumOffset = 0;
    std::uint64_t certDirectoryOffset = 0;  // the 8-byte data-directory entry
    std::uint64_t certTableOffset = 0;      // 0 when the file carries no table
    std::uint64_t certTableSize = 0;
};

// The layout of a PE image, or nullopt when the file is not one.
std::optional<PeLayout> readPeLayout(const InputFile& file);

// The DER bytes of the first PKCS #7 signed-data entry of the certificate
// table (the primary signature); empty when there is none.
std::vector<unsigned char> primarySignature(const InputFile& file, const PeLayout& layout);

// The Authenticode digest of the image with `md`; empty when it cannot be read.
std::vector<unsigned char> imageDigest(const InputFile& file, const PeLayout& layout, const EVP_MD* md);

}  // namespace vantelo::platform::authenticode
