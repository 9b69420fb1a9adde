/*
 * Finds one icon image in a PE program or library, or in an icon file, and returns it decoded and
 * scaled to the requested square size. readIcon looks at the first header bytes. "MZ" sends it
 * through PeResources, which gives the icon group and then the RT_ICON that the chosen entry
 * names. Otherwise a valid icon-directory count marks an icon file. Both paths pick the entry with
 * bestIconEntry for size × size at kDisplayBitsPerPixel and return raw image bytes, which
 * decodeIconImage and scaleIcon finish.
 */
#include "platform/linux/ico_reader.h"

#include "platform/linux/ico_directory.h"
#include "platform/linux/ico_image.h"
#include "platform/linux/pe_resources.h"

namespace vantelo::platform::iconio {
namespace {

constexpr int kMaxIconSize = 256;

std::optional<std::vector<std::uint8_t>> imageFromPe(const ByteSource& src, int index, int size) {
    const auto pe = PeResources::open(src);
    if (!pe) return std::nullopt;
    const auto group = pe->iconGroup(index);
    if (!group) return std::nullopt;
    const auto entries = parseIconDirectory(*group, IconDirKind::Resource);
    if (!entries) return std::nullopt;
    const int best = bestIconEntry(*entries, size, size, kDisplayBitsPerPixel);
    if (best < 0) return std::nullopt;
    // In a resource-kind directory the chosen entry's location is used as the RT_ICON id, hence
    // the cast to 16 bits.
    return pe->icon(static_cast<std::uint16_t>((*entries)[static_cast<std::size_t>(best)].location));
}

// An icon file holds a single icon, so only index 0 names anything.
std::optional<std::vector<std::uint8_t>> imageFromIconFile(const ByteSource& src, std::uint16_t count, int index,
                                                          int size) {
    if (index != 0 || count == 0) return std::nullopt;
    // Only the header and `count` entries are read; with a 16-bit count this read stays bounded.
    const auto dir = src.bytes(0, kIconDirHeaderSize + iconDirEntrySize(IconDirKind::File) * count);
    if (!dir) return std::nullopt;
    const auto entries = parseIconDirectory(*dir, IconDirKind::File);
    if (!entries) return std::nullopt;
    const int best = bestIconEntry(*entries, size, size, kDisplayBitsPerPixel);
    if (best < 0) return std::nullopt;
    const IconDirEntry& e = (*entries)[static_cast<std::size_t>(best)];
    // An empty image, or one larger than kMaxResourceBytes, is refused before the read allocates
    // it.
    if (e.bytes == 0 || e.bytes > kMaxResourceBytes) return std::nullopt;
    return src.bytes(e.location, e.bytes);
}

}  // namespace

std::optional<Icon> readIcon(const ByteSource& src, int index, int size) {
    // Sizes outside 1 to 256 are refused before any byte is read, so 0 or 512 give none.
    if (size < 1 || size > kMaxIconSize) return std::nullopt;
    const auto head = src.bytes(0, kIconDirHeaderSize);
    if (!head) return std::nullopt;

    std::optional<std::vector<std::uint8_t>> image;
    if ((*head)[0] == 'M' && (*head)[1] == 'Z')
        image = imageFromPe(src, index, size);
    else if (const auto count = iconDirCount(*head))
        image = imageFromIconFile(src, *count, index, size);
    if (!image) return std::nullopt;

    const auto icon = decodeIconImage(*image);
    if (!icon) return std::nullopt;
    return scaleIcon(*icon, size);
}

}  // namespace vantelo::platform::iconio
