/*
 * Finds the parts of a PE image that Authenticode covers, reading only fixed header positions
 * through InputFile. readPeLayout yields the checksum field, the certificate-table directory entry
 * and a bounds-checked table. primarySignature reads the first entry of that table, and
 * imageDigest hashes the whole file except those three regions. Both take the layout from
 * readPeLayout, so it must run first.
 */
#include "platform/linux/authenticode_pe.h"

#include <array>
#include <memory>

namespace vantelo::platform::authenticode {
namespace {

// The optional header's magic; it decides where the directory count lies, 92 bytes in for PE32 and
// 108 for PE32+.
constexpr std::uint16_t kPe32 = 0x10B;
constexpr std::uint16_t kPe32Plus = 0x20B;
// Data directory 4 is the certificate table; an image declaring 4 or fewer directories has none.
constexpr std::uint32_t kCertTableIndex = 4;
// The entry type of a PKCS #7 signed-data certificate; other types are not read as signatures.
constexpr std::uint16_t kCertTypePkcsSignedData = 0x0002;
// Real signatures take a few kilobytes; a larger claim is not read into memory.
constexpr std::uint32_t kMaxSignatureSize = 16 * 1024 * 1024;

// PE fields are little-endian; bytes are assembled one by one so host order and alignment do not
// matter.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<PeLayout> readPeLayout(const InputFile& file) {
    unsigned char dos[64];
    if (!file.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    // The DOS header's field at 0x3C gives the offset of the "PE\0\0" signature.
    const std::uint64_t pe = le32(dos + 0x3C);
    unsigned char head[24 + 2];  // "PE\0\0", the COFF header, the optional header's magic
    if (!file.read(pe, head, sizeof head) || head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) {
        return std::nullopt;
    }
    // The optional header's size sits 16 bytes into the 20-byte COFF header, which follows the
    // 4-byte signature.
    const std::uint16_t optionalSize = le16(head + 4 + 16);
    const std::uint64_t optional = pe + 24;
    const std::uint16_t magic = le16(head + 24);
    std::uint64_t countOffset = 0;
    if (magic == kPe32) countOffset = 92;
    else if (magic == kPe32Plus) countOffset = 108;
    else return std::nullopt;

    // PE32: 92 + 4 + 8 × 4 = 128; PE32+: 108 + 4 + 32 = 144, the offset of the certificate
    // directory entry within the optional header.
    const std::uint64_t dirOffset = countOffset + 4 + 8 * kCertTableIndex;
    // The header must hold the whole 8-byte entry, e.g. at least 136 bytes for PE32, or the entry
    // would be read from section data.
    if (optionalSize < dirOffset + 8) return std::nullopt;
    unsigned char count[4];
    // The declared directory count must include index 4, or the entry's bytes belong to something
    // else.
    if (!file.read(optional + countOffset, count, 4) || le32(count) <= kCertTableIndex) return std::nullopt;
    unsigned char dir[8];
    if (!file.read(optional + dirOffset, dir, 8)) return std::nullopt;

    PeLayout layout;
    // The checksum lies 64 bytes into the optional header in both formats.
    layout.checksumOffset = optional + 64;
    layout.certDirectoryOffset = optional + dirOffset;
    const std::uint64_t tableOffset = le32(dir);
    const std::uint64_t tableSize = le32(dir + 4);
    // A table that lies inside the headers or beyond the file counts as absent:
    // the file then carries no signature.
    if (tableSize != 0 && tableOffset >= layout.certDirectoryOffset + 8 && tableOffset <= file.size() &&
        tableSize <= file.size() - tableOffset) {
        layout.certTableOffset = tableOffset;
        layout.certTableSize = tableSize;
    }
    // The layout is returned even without a table, so an unsigned image still has a digest and
    // primarySignature returns empty.
    return layout;
}

std::vector<unsigned char> primarySignature(const InputFile& file, const PeLayout& layout) {
    // Each table entry starts with an 8-byte header: a 4-byte length that includes the header,
    // then a 2-byte revision and a 2-byte type.
    if (layout.certTableSize < 8) return {};
    unsigned char header[8];
    if (!file.read(layout.certTableOffset, header, 8)) return {};
    const std::uint32_t length = le32(header);
    // A length of 8 or less carries no DER, and one past the table would read beyond it; e.g. a
    // length of 4104 yields 4096 DER bytes.
    if (length <= 8 || length > layout.certTableSize || length > kMaxSignatureSize ||
        le16(header + 6) != kCertTypePkcsSignedData) {
        return {};
    }
    return file.readBytes(layout.certTableOffset + 8, length - 8);
}

std::vector<unsigned char> imageDigest(const InputFile& file, const PeLayout& layout, const EVP_MD* md) {
    // The context is freed on every return path by the unique_ptr.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
    std::vector<unsigned char> buffer(64 * 1024);
    // Hashes [from, to) in 64 KiB chunks; an empty or reversed range hashes nothing, and any short
    // read fails the whole digest.
    auto hashRange = [&](std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
            if (!file.read(from, buffer.data(), n) || EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return false;
            from += n;
        }
        return true;
    };
    const std::uint64_t tableEnd = layout.certTableOffset + layout.certTableSize;
    // With a table the content stops at its start and the bytes after its end are hashed
    // separately; without one the content runs to the file's end.
    const std::uint64_t contentEnd = layout.certTableSize != 0 ? layout.certTableOffset : file.size();
    // The ranges go in file order and skip 4 checksum bytes, the 8-byte directory entry and the
    // table; e.g. optional header at 0x118 (PE32) skips 0x158–0x15B and 0x198–0x19F.
    if (!hashRange(0, layout.checksumOffset) ||
        !hashRange(layout.checksumOffset + 4, layout.certDirectoryOffset) ||
        !hashRange(layout.certDirectoryOffset + 8, contentEnd) ||
        (layout.certTableSize != 0 && !hashRange(tableEnd, file.size()))) {
        return {};
    }
    // Sized for the largest digest, then cut to the real length, e.g. 32 bytes for SHA-256.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return {};
    digest.resize(length);
    return digest;
}

}  // namespace vantelo::platform::authenticode
