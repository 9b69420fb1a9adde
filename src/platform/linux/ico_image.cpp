/*
 * Decodes one icon image, either PNG (handed to decodePngIcon) or a DIB, into top-down 32-bit BGRA
 * bitmaps. readLayout validates the DIB header and works out the palette, the row strides and the
 * offsets of the XOR colour bits and the AND mask. The readers then index the bytes with that
 * layout alone and rely on its bounds checks. A 1-bit black-and-white image becomes a single mask
 * bitmap holding both planes; every other depth gives a colour bitmap and a separate mask.
 */
#include "platform/linux/ico_image.h"

#include <algorithm>
#include <array>

#include "platform/linux/ico_source.h"

namespace vantelo::platform::iconio {
namespace {

constexpr std::uint32_t kBiRgb = 0;

struct Rgb {
    std::uint8_t b = 0, g = 0, r = 0;
};

struct DibLayout {
    int width = 0;
    int height = 0;  // the icon's height: half the header's
    int bitCount = 0;
    std::array<Rgb, 256> palette{};
    int paletteSize = 0;
    // True for a 1-bit image whose palette is exactly black then white; such an image decodes as a
    // monochrome icon.
    bool blackWhitePalette = false;
    std::size_t xorOffset = 0;
    std::size_t xorStride = 0;
    std::size_t andStride = 0;
    bool hasMask = false;
};

std::optional<DibLayout> readLayout(std::span<const std::uint8_t> data) {
    if (data.size() < 12) return std::nullopt;
    const std::uint32_t headerSize = le32(data, 0);
    DibLayout l;
    std::int64_t headerHeight = 0;
    std::uint32_t compression = kBiRgb, colorsUsed = 0;
    std::size_t entrySize = 4;
    // A 12-byte core header has 16-bit sizes and 3-byte palette entries. Any other header of 40
    // bytes or more that fits in the data is read as a BITMAPINFOHEADER, and its extra fields are
    // ignored.
    if (headerSize == 12) {  // BITMAPCOREHEADER
        l.width = le16(data, 4);
        headerHeight = le16(data, 6);
        l.bitCount = le16(data, 10);
        entrySize = 3;
    } else if (headerSize >= 40 && headerSize <= data.size()) {  // BITMAPINFOHEADER and its successors
        l.width = static_cast<std::int32_t>(le32(data, 4));
        headerHeight = static_cast<std::int32_t>(le32(data, 8));
        l.bitCount = le16(data, 14);
        compression = le32(data, 16);
        colorsUsed = le32(data, 32);
    } else {
        return std::nullopt;
    }
    // The stored height covers the XOR image and the AND mask, so 64 means a 32-pixel icon; a
    // stored height of 1, or a negative (top-down) height, leaves 0 or less and is rejected.
    l.height = static_cast<int>(headerHeight / 2);
    if (l.width <= 0 || l.height <= 0 || l.width > kMaxImageSide || l.height > kMaxImageSide) return std::nullopt;
    if (compression != kBiRgb) return std::nullopt;
    switch (l.bitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return std::nullopt;
    }

    // The colour table: a palette for up to 8 bits, an unused optimisation
    // table otherwise; the bits follow it either way.
    std::uint64_t tableEntries = colorsUsed;
    if (l.bitCount <= 8) {
        const std::uint32_t full = 1u << l.bitCount;
        // An image of up to 8 bits with colorsUsed 0, or more than the bit count allows, gets the
        // full table (256 entries for 8 bits); a smaller count is kept as the palette size.
        if (tableEntries == 0 || tableEntries > full) tableEntries = full;
    }
    const std::uint64_t tableBytes = tableEntries * entrySize;
    // The subtraction does not wrap: headerSize was checked against the data size above, and the
    // core header case has at least 12 bytes.
    if (tableBytes > data.size() - headerSize) return std::nullopt;
    if (l.bitCount <= 8) {
        l.paletteSize = static_cast<int>(tableEntries);
        for (int i = 0; i < l.paletteSize; ++i) {
            const std::size_t at = headerSize + static_cast<std::size_t>(i) * entrySize;
            l.palette[static_cast<std::size_t>(i)] = Rgb{data[at], data[at + 1], data[at + 2]};
        }
        // The loader makes a monochrome icon of a 1-bit image whose palette is
        // exactly black then white (the reserved byte 0 too).
        const auto reservedZero = [&](int i) {
            // Core header entries have no reserved byte, so only the 4-byte form checks it.
            return entrySize == 3 || data[headerSize + static_cast<std::size_t>(i) * 4 + 3] == 0;
        };
        const auto& p = l.palette;
        l.blackWhitePalette = l.bitCount == 1 && l.paletteSize == 2 && p[0].r == 0 && p[0].g == 0 &&
                              p[0].b == 0 && reservedZero(0) && p[1].r == 255 && p[1].g == 255 &&
                              p[1].b == 255 && reservedZero(1);
    }

    l.xorOffset = headerSize + static_cast<std::size_t>(tableBytes);
    // Rows are padded to 4 bytes: a 32-pixel 4-bit row takes (128 + 31) / 32 × 4 = 16 bytes, and
    // its AND row takes (32 + 31) / 32 × 4 = 4 bytes.
    l.xorStride = (static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.bitCount) + 31) / 32 * 4;
    l.andStride = (static_cast<std::size_t>(l.width) + 31) / 32 * 4;
    const std::size_t rows = static_cast<std::size_t>(l.height);
    const std::size_t available = data.size() - l.xorOffset;
    if (l.xorStride * rows > available) return std::nullopt;
    // Some writers leave out the AND mask; the image is then opaque throughout.
    l.hasMask = l.andStride * rows <= available - l.xorStride * rows;
    return l;
}

// Bit `x` of a 1-bit row, most significant bit first.
bool bitAt(const std::uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

void putPixel(std::vector<std::uint8_t>& px, std::size_t i, std::uint8_t b, std::uint8_t g, std::uint8_t r,
              std::uint8_t a) {
    px[i * 4] = b;
    px[i * 4 + 1] = g;
    px[i * 4 + 2] = r;
    px[i * 4 + 3] = a;
}

// The AND mask as a top-down black/white bitmap.
IconBitmap readMask(std::span<const std::uint8_t> data, const DibLayout& l) {
    IconBitmap mask{l.width, l.height, std::vector<std::uint8_t>(static_cast<std::size_t>(l.width) * l.height * 4)};
    if (!l.hasMask) return mask;  // all black: opaque
    const std::uint8_t* bits = data.data() + l.xorOffset + l.xorStride * static_cast<std::size_t>(l.height);
    for (int y = 0; y < l.height; ++y) {
        // DIB rows are stored bottom-up, so output row y reads stored row height − 1 − y.
        const std::uint8_t* row = bits + static_cast<std::size_t>(l.height - 1 - y) * l.andStride;
        for (int x = 0; x < l.width; ++x) {
            const std::uint8_t v = bitAt(row, x) ? 255 : 0;
            // A set mask bit becomes white; mask pixels always get alpha 0.
            putPixel(mask.pixels, static_cast<std::size_t>(y) * l.width + x, v, v, v, 0);
        }
    }
    return mask;
}

IconBitmap readColor(std::span<const std::uint8_t> data, const DibLayout& l) {
    IconBitmap color{l.width, l.height, std::vector<std::uint8_t>(static_cast<std::size_t>(l.width) * l.height * 4)};
    const std::uint8_t* bits = data.data() + l.xorOffset;
    for (int y = 0; y < l.height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(l.height - 1 - y) * l.xorStride;
        for (int x = 0; x < l.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * l.width + x;
            switch (l.bitCount) {
                case 32: {
                    const std::uint8_t* p = row + x * 4;
                    putPixel(color.pixels, i, p[0], p[1], p[2], p[3]);
                    break;
                }
                case 24: {
                    const std::uint8_t* p = row + x * 3;
                    // 24-bit and palette pixels get alpha 0; only 32-bit data carries its own
                    // alpha.
                    putPixel(color.pixels, i, p[0], p[1], p[2], 0);
                    break;
                }
                case 16: {  // x1555
                    const unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
                    // Spreads 5 bits over 8 by repeating the top bits: 31 gives 255 and 16 gives
                    // 132.
                    const auto expand = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
                    putPixel(color.pixels, i, expand(v & 31), expand((v >> 5) & 31), expand((v >> 10) & 31), 0);
                    break;
                }
                default: {  // 1, 4 or 8 bits through the palette
                    const int perByte = 8 / l.bitCount;
                    // For 4 bits two pixels share a byte, high nibble first: pixel 3 shifts by (2
                    // − 1 − 1) × 4 = 0.
                    const int shift = (perByte - 1 - x % perByte) * l.bitCount;
                    const int index = (row[x / perByte] >> shift) & ((1 << l.bitCount) - 1);
                    // An index past the palette reads as black.
                    const Rgb c = index < l.paletteSize ? l.palette[static_cast<std::size_t>(index)] : Rgb{};
                    putPixel(color.pixels, i, c.b, c.g, c.r, 0);
                    break;
                }
            }
        }
    }
    return color;
}

// A monochrome icon's single bitmap: the AND mask above the XOR image.
IconBitmap readMonochrome(std::span<const std::uint8_t> data, const DibLayout& l) {
    const IconBitmap andMask = readMask(data, l);
    // Starts from the mask's pixels, so the upper half is the AND mask; the XOR bits fill the
    // lower half, starting `half` pixels in.
    IconBitmap both{l.width, l.height * 2, andMask.pixels};
    both.pixels.resize(static_cast<std::size_t>(l.width) * l.height * 2 * 4);
    const std::uint8_t* bits = data.data() + l.xorOffset;
    const std::size_t half = static_cast<std::size_t>(l.width) * l.height;
    for (int y = 0; y < l.height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(l.height - 1 - y) * l.xorStride;
        for (int x = 0; x < l.width; ++x) {
            const std::uint8_t v = bitAt(row, x) ? 255 : 0;
            putPixel(both.pixels, half + static_cast<std::size_t>(y) * l.width + x, v, v, v, 0);
        }
    }
    return both;
}

}  // namespace

bool isPng(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data.size() >= 8 && std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

std::optional<Icon> decodeIconImage(std::span<const std::uint8_t> data) {
    if (isPng(data)) return decodePngIcon(data);
    const auto layout = readLayout(data);
    if (!layout) return std::nullopt;
    Icon icon;
    // A black-and-white 1-bit image leaves icon.color unassigned and puts both planes into
    // icon.mask.
    if (layout->blackWhitePalette) {
        icon.mask = readMonochrome(data, *layout);
    } else {
        icon.color = readColor(data, *layout);
        icon.mask = readMask(data, *layout);
    }
    return icon;
}

}  // namespace vantelo::platform::iconio
