/*
 * Walks the resource tree of a PE file to fetch icon groups and icon images. It reads only the
 * headers, the section table and the resource bytes it needs. open parses the DOS and PE headers,
 * keeps the resource root's RVA and the sections, and checks that the root maps into the file.
 * Lookups go root, then type directory, then id directory, then language directory, then data
 * entry. Each step turns an RVA into a file offset through fileOffset, which keeps every read
 * inside its section and the source.
 */
#include "platform/linux/pe_resources.h"

namespace vantelo::platform::iconio {
namespace {

constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint16_t kMaxSections = 96;  // the loader's own limit

}  // namespace

std::optional<PeResources> PeResources::open(const ByteSource& src) {
    const auto dos = src.bytes(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
    // The field at 0x3C holds the PE header's offset; bytes() refuses it when it points past the
    // file.
    const std::uint64_t peOffset = le32(*dos, 0x3C);

    // Signature, file header and the optional header's fixed part up to its data directories.
    const auto head = src.bytes(peOffset, 24);
    if (!head || le32(*head, 0) != 0x00004550) return std::nullopt;  // "PE\0\0"
    // Past the 4-byte signature, the section count and the optional header's size lie at
    // file-header offsets 2 and 16.
    const std::uint16_t sectionCount = le16(*head, 6);
    const std::uint16_t optionalSize = le16(*head, 20);
    if (sectionCount == 0 || sectionCount > kMaxSections) return std::nullopt;
    const auto optional = src.bytes(peOffset + 24, optionalSize);
    if (!optional) return std::nullopt;

    std::size_t directoryCountAt = 0, directoriesAt = 0;
    // The magic picks the layout. In PE32+ the directory count and array lie 16 bytes later,
    // because some earlier fields are 64-bit.
    switch (le16(*optional, 0)) {
        case 0x10B: directoryCountAt = 92; directoriesAt = 96; break;   // PE32
        case 0x20B: directoryCountAt = 108; directoriesAt = 112; break;  // PE32+
        default: return std::nullopt;
    }
    constexpr std::size_t kResourceDirectory = 2;
    const std::size_t resourceAt = directoriesAt + kResourceDirectory * 8;
    // The resource directory is entry 2 of 8-byte entries (RVA, size), so the declared count and
    // the optional header's actual size must both reach it. For PE32 it starts at 112, so the
    // header needs at least 120 bytes.
    if (le32(*optional, directoryCountAt) <= kResourceDirectory || resourceAt + 8 > optional->size())
        return std::nullopt;
    const std::uint32_t rootRva = le32(*optional, resourceAt);
    // An RVA or size of 0 means the file has no resources.
    if (rootRva == 0 || le32(*optional, resourceAt + 4) == 0) return std::nullopt;

    // Sections are 40 bytes each, so at most 96 × 40 = 3840 bytes are read.
    const auto table = src.bytes(peOffset + 24 + optionalSize, std::uint64_t{sectionCount} * 40);
    if (!table) return std::nullopt;
    std::vector<Section> sections;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = i * 40;
        Section s;
        s.rva = le32(*table, at + 12);
        s.size = le32(*table, at + 16);  // raw size: what the file holds
        s.fileOffset = le32(*table, at + 20);
        const std::uint32_t virtualSize = le32(*table, at + 8);
        // The smaller of the raw and virtual size is kept, except when the virtual size is 0.
        // Zero-size sections are dropped so they never match an RVA.
        if (virtualSize != 0 && virtualSize < s.size) s.size = virtualSize;
        if (s.size != 0) sections.push_back(s);
    }
    PeResources res(src, std::move(sections), rootRva);
    if (!res.fileOffset(rootRva, 16)) return std::nullopt;
    return res;
}

// The first section containing rva wins. With a section at RVA 0x1000, size 0x200 and file offset
// 0x400, rva 0x1010 maps to 0x410, while a length reaching past 0x1200 fails.
std::optional<std::uint64_t> PeResources::fileOffset(std::uint32_t rva, std::uint32_t length) const {
    for (const auto& s : sections_) {
        if (rva < s.rva || rva - s.rva >= s.size) continue;
        if (length > s.size - (rva - s.rva)) return std::nullopt;  // runs past its section
        const std::uint64_t at = std::uint64_t{s.fileOffset} + (rva - s.rva);
        if (at > src_->size() || length > src_->size() - at) return std::nullopt;
        return at;
    }
    return std::nullopt;
}

// The entries of the resource directory at `offset` from the resource root.
std::optional<std::vector<PeResources::DirEntry>> PeResources::directory(std::uint32_t offset) const {
    // This refuses offsets for which rootRva + offset + 16 would wrap 32 bits.
    if (offset > UINT32_MAX - rootRva_ - 16) return std::nullopt;
    const auto at = fileOffset(rootRva_ + offset, 16);
    if (!at) return std::nullopt;
    const auto header = src_->bytes(*at, 16);
    if (!header) return std::nullopt;
    // Named and numbered counts add up to at most 131070 entries, so count × 8 still fits 32 bits.
    const std::uint32_t count = std::uint32_t{le16(*header, 12)} + le16(*header, 14);
    const auto entriesAt = fileOffset(rootRva_ + offset + 16, count * 8);
    if (!entriesAt) return std::nullopt;
    const auto raw = src_->bytes(*entriesAt, count * 8);
    if (!raw) return std::nullopt;
    std::vector<DirEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) entries[i] = DirEntry{le32(*raw, i * 8), le32(*raw, i * 8 + 4)};
    return entries;
}

// Offset of the subdirectory that lists the resources of `type`.
std::optional<std::uint32_t> PeResources::typeDirectory(std::uint16_t type) const {
    const auto root = directory(0);
    if (!root) return std::nullopt;
    for (const auto& e : *root)
        if (e.name == type && (e.target & kHighBit)) return e.target & ~kHighBit;
    return std::nullopt;
}

// A named resource is a directory of languages; the first one's data is taken.
std::optional<std::vector<std::uint8_t>> PeResources::firstLanguageData(std::uint32_t target) const {
    if (!(target & kHighBit)) return std::nullopt;
    const auto languages = directory(target & ~kHighBit);
    // The first language's target must be a data entry (high bit clear): a 16-byte record of RVA
    // and size.
    if (!languages || languages->empty() || ((*languages)[0].target & kHighBit)) return std::nullopt;
    const std::uint32_t entryOffset = (*languages)[0].target;
    if (entryOffset > UINT32_MAX - rootRva_ - 16) return std::nullopt;
    const auto entryAt = fileOffset(rootRva_ + entryOffset, 16);
    if (!entryAt) return std::nullopt;
    const auto entry = src_->bytes(*entryAt, 16);
    if (!entry) return std::nullopt;
    // The data RVA is absolute, not relative to the root, and the size is capped before reading.
    const std::uint32_t dataRva = le32(*entry, 0), dataSize = le32(*entry, 4);
    if (dataSize == 0 || dataSize > kMaxResourceBytes) return std::nullopt;
    const auto dataAt = fileOffset(dataRva, dataSize);
    if (!dataAt) return std::nullopt;
    return src_->bytes(*dataAt, dataSize);
}

std::optional<std::vector<std::uint8_t>> PeResources::iconGroup(int index) const {
    const auto groupsAt = typeDirectory(kRtGroupIcon);
    if (!groupsAt) return std::nullopt;
    const auto groups = directory(*groupsAt);
    if (!groups) return std::nullopt;
    if (index >= 0) {
        if (static_cast<std::size_t>(index) >= groups->size()) return std::nullopt;
        return firstLanguageData((*groups)[static_cast<std::size_t>(index)].target);
    }
    // Negating in 64 bits keeps INT_MIN from overflowing; only numbered entries (high bit clear)
    // can match.
    const std::int64_t wanted = -static_cast<std::int64_t>(index);
    for (const auto& e : *groups)
        if (!(e.name & kHighBit) && e.name == wanted) return firstLanguageData(e.target);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PeResources::icon(std::uint16_t id) const {
    const auto iconsAt = typeDirectory(kRtIcon);
    if (!iconsAt) return std::nullopt;
    const auto icons = directory(*iconsAt);
    if (!icons) return std::nullopt;
    for (const auto& e : *icons)
        if (!(e.name & kHighBit) && e.name == id) return firstLanguageData(e.target);
    return std::nullopt;
}

}  // namespace vantelo::platform::iconio
