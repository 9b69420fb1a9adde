/*
 * Reads icon directory bytes into entries and chooses among them. parseIconDirectory checks the
 * header through iconDirCount, then decodes each fixed-size entry. bestIconEntry ranks the parsed
 * entries by size and then by colour depth, returning an index whose location the caller follows.
 */
#include "platform/linux/ico_directory.h"

#include <cstdlib>

#include "platform/linux/ico_source.h"

namespace vantelo::platform::iconio {
namespace {

// Bits per pixel when the entry leaves wBitCount at 0: derived from its colour
// count, where 0 stands for "256 or more".
int bitsFromColorCount(int colors) {
    if (colors == 0) return 8;
    int bits = 0;
    while ((1 << bits) < colors && bits < 8) ++bits;
    return bits;
}

}  // namespace

std::size_t iconDirEntrySize(IconDirKind kind) { return kind == IconDirKind::File ? 16 : 14; }

std::optional<std::uint16_t> iconDirCount(std::span<const std::uint8_t> header) {
    if (header.size() < kIconDirHeaderSize) return std::nullopt;
    if (le16(header, 0) != 0 || le16(header, 2) != 1) return std::nullopt;  // reserved, type 1 = icon
    return le16(header, 4);
}

std::optional<std::vector<IconDirEntry>> parseIconDirectory(std::span<const std::uint8_t> dir, IconDirKind kind) {
    const auto count = iconDirCount(dir);
    if (!count || *count == 0) return std::nullopt;
    const std::size_t entrySize = iconDirEntrySize(kind);
    // Three file entries need 6 + 3 × 16 = 54 bytes; with fewer, the directory counts as cut
    // short.
    if (dir.size() < kIconDirHeaderSize + entrySize * *count) return std::nullopt;

    std::vector<IconDirEntry> entries;
    entries.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const auto e = dir.subspan(kIconDirHeaderSize + i * entrySize, entrySize);
        IconDirEntry entry;
        entry.width = e[0] == 0 ? 256 : e[0];
        entry.height = e[1] == 0 ? 256 : e[1];
        entry.bitCount = le16(e, 6) != 0 ? le16(e, 6) : bitsFromColorCount(e[2]);
        entry.bytes = le32(e, 8);
        // A resource entry ends in a 2-byte RT_ICON number at offset 12 instead of a 4-byte file
        // offset.
        entry.location = kind == IconDirKind::File ? le32(e, 12) : le16(e, 12);
        entries.push_back(entry);
    }
    return entries;
}

int bestIconEntry(const std::vector<IconDirEntry>& entries, int width, int height, int depth) {
    long bestTotal = -1;
    int bestDx = 0, bestDy = 0;
    for (const auto& e : entries) {
        const int dx = std::abs(width - e.width), dy = std::abs(height - e.height);
        if (bestTotal < 0 || dx + dy < bestTotal) {
            bestTotal = dx + dy;
            bestDx = dx;
            bestDy = dy;
        }
    }
    int best = -1, bestColorDiff = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // Only entries with the same width and height differences as the first closest entry
        // compete, not every entry with an equal sum. For a 32×32 request, a 32×48 entry is
        // skipped when a 48×32 entry came first.
        if (std::abs(width - e.width) != bestDx || std::abs(height - e.height) != bestDy) continue;
        const int colorDiff = std::abs(depth - e.bitCount);
        if (best < 0 || colorDiff < bestColorDiff) {
            best = static_cast<int>(i);
            bestColorDiff = colorDiff;
        }
    }
    return best;
}

}  // namespace vantelo::platform::iconio
