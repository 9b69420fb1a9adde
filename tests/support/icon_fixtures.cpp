/*
 * Builds icon test files in memory: PNG files from a Picture, icon images encoded as PNG or as DIB
 * with colour and mask planes, .ico files that index those images, and minimal PE files whose only
 * section holds icon and icon-group resources. The put helpers append little-endian integers and
 * the set helpers patch bytes already written; PNG instead uses big-endian fields with its own
 * CRC-32 and Adler-32. A Picture holds width × height ARGB pixels row by row from the top, with a
 * parallel mask flag per pixel, and every encoder reads that layout.
 */
#include "support/icon_fixtures.h"

#include <algorithm>
#include <stdexcept>

namespace vantelo::testing {
namespace {

// Only the low byte of v is kept.
void put8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string& out, unsigned v) {
    put8(out, v);
    put8(out, v >> 8);
}
// Little-endian: 0x12345678 becomes bytes 78 56 34 12.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Big-endian: 0x12345678 becomes bytes 12 34 56 78.
void put32be(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) put8(out, v >> s);
}
// This overwrites bytes at `at`, so the caller must already have reserved them.
void set16(std::string& out, std::size_t at, unsigned v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    set16(out, at, v & 0xFFFF);
    set16(out, at + 2, v >> 16);
}
// A string that is already aligned gets nothing appended.
void padTo(std::string& out, std::size_t alignment) {
    while (out.size() % alignment != 0) out.push_back('\0');
}

// Bitwise CRC-32 as PNG uses it. 0u - (crc & 1) is all ones when the low bit is set and zero
// otherwise, so the polynomial is XORed in only for set bits, and the result is inverted at the
// end.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// a starts at 1 and b sums the running values of a, both modulo 65521. Empty data gives 1, and the
// single byte 'a' (97) gives a = b = 98, that is 0x00620062.
std::uint32_t adler32(const std::string& data) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// The length field counts the body only, while the CRC covers the type and body but not the
// length.
void pngChunk(std::string& out, const char* type, const std::string& body) {
    put32be(out, static_cast<std::uint32_t>(body.size()));
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    put32be(out, crc32(typed));
}

}  // namespace

// Every pixel gets the same colour and none is masked.
Picture Picture::filled(int width, int height, std::uint32_t argb) {
    Picture p;
    p.width = width;
    p.height = height;
    p.argb.assign(static_cast<std::size_t>(width) * height, argb);
    p.masked.assign(static_cast<std::size_t>(width) * height, false);
    return p;
}

// Each row starts with a filter byte of 0, followed by RGBA bytes taken from ARGB: 0x80FF0000
// becomes FF 00 00 80.
std::string pngFile(const Picture& picture) {
    std::string raw;
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back('\0');  // filter: none
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t c = picture.argb[static_cast<std::size_t>(y) * picture.width + x];
            put8(raw, c >> 16);
            put8(raw, c >> 8);
            put8(raw, c);
            put8(raw, c >> 24);
        }
    }
    // The data is stored uncompressed in blocks of at most 65535 bytes. A 200 × 100 picture has
    // 100 rows of 801 bytes, 80100 in all, so it takes a block of 65535 with final flag 0 and one
    // of 14565 with flag 1.
    std::string zlib = "\x78\x01";
    // The at == 0 condition makes empty data still produce one empty final block.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        put8(zlib, at + n >= raw.size() ? 1 : 0);  // stored block, final flag
        put16(zlib, static_cast<unsigned>(n));
        // Each block length is followed by its ones' complement: 18 is written as 0x0012, then
        // 0xFFED.
        put16(zlib, static_cast<unsigned>(~n & 0xFFFF));
        zlib.append(raw, at, n);
        if (raw.empty()) break;
    }
    // The checksum covers the uncompressed rows, filter bytes included.
    put32be(zlib, adler32(raw));

    std::string ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(picture.width));
    put32be(ihdr, static_cast<std::uint32_t>(picture.height));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
    std::string out = "\x89PNG\r\n\x1a\n";
    pngChunk(out, "IHDR", ihdr);
    pngChunk(out, "IDAT", zlib);
    pngChunk(out, "IEND", "");
    return out;
}

// The bit count is recorded as 32 even though the data is a PNG file.
IconImage pngIconImage(const Picture& picture) { return IconImage{picture.width, picture.height, 32, pngFile(picture)}; }

// Encodes a picture as an icon DIB: a 40-byte header, a palette for bit counts up to 8, the colour
// rows, then a 1-bit mask. Any bit count other than 24 or 32 goes through the palette path.
IconImage dibIconImage(const Picture& p, int bitCount) {
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    if (bitCount <= 8) {
        // A 1-bit picture holding only black and white gets black at index 0 and white at index 1,
        // whatever order the colours appear in.
        const bool blackWhite = bitCount == 1 && std::all_of(p.argb.begin(), p.argb.end(), [](std::uint32_t c) {
                                    return (c & 0xFFFFFF) == 0 || (c & 0xFFFFFF) == 0xFFFFFF;
                                });
        if (blackWhite) {
            palette = {0x000000, 0xFFFFFF};
        } else {
            // Otherwise, colours enter the palette in order of first appearance with alpha
            // dropped. More colours than 2^bitCount throws, and fewer are padded with zeros: 3
            // colours at 4 bits give 16 entries, 13 of them zero.
            for (std::uint32_t c : p.argb)
                if (std::find(palette.begin(), palette.end(), c & 0xFFFFFF) == palette.end())
                    palette.push_back(c & 0xFFFFFF);
            if (palette.size() > (1u << bitCount)) throw std::invalid_argument("too many colours for the bit count");
            palette.resize(1u << bitCount, 0);
        }
    }
    std::string out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(p.width));
    // The height is doubled because an icon DIB counts the colour rows and the mask rows together.
    put32(out, static_cast<std::uint32_t>(p.height * 2));
    put16(out, 1);
    put16(out, static_cast<unsigned>(bitCount));
    for (int i = 0; i < 6; ++i) put32(out, 0);  // BI_RGB, sizes, resolution, colours
    for (std::uint32_t c : palette) put32(out, c);

    // Rows are padded to 4 bytes: a width of 3 at 4 bits is 12 bits, so (12 + 31) / 32 × 4 = 4
    // bytes.
    const std::size_t xorStride = (static_cast<std::size_t>(p.width) * bitCount + 31) / 32 * 4;
    for (int y = p.height - 1; y >= 0; --y) {  // bottom-up
        std::string row(xorStride, '\0');
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t c = p.argb[static_cast<std::size_t>(y) * p.width + x];
            if (bitCount == 32 || bitCount == 24) {
                // 24- and 32-bit pixels are stored as B, G, R, plus alpha at 32 bits.
                const std::size_t at = static_cast<std::size_t>(x) * (bitCount / 8);
                row[at] = static_cast<char>(c & 0xFF);
                row[at + 1] = static_cast<char>((c >> 8) & 0xFF);
                row[at + 2] = static_cast<char>((c >> 16) & 0xFF);
                if (bitCount == 32) row[at + 3] = static_cast<char>(c >> 24);
            } else {
                // The lookup always finds the colour, because the palette was built from these
                // same pixels or they are all black or white.
                const auto index = static_cast<unsigned>(
                    std::find(palette.begin(), palette.end(), c & 0xFFFFFF) - palette.begin());
                const int perByte = 8 / bitCount;
                // The leftmost pixel takes the high bits. At 4 bits, x=2 shifts by 4 into byte 1
                // and x=3 shifts by 0 into the low nibble of the same byte.
                const int shift = (perByte - 1 - x % perByte) * bitCount;
                row[static_cast<std::size_t>(x / perByte)] |= static_cast<char>(index << shift);
            }
        }
        out += row;
    }
    // The mask has one bit per pixel, with rows padded to 4 bytes; a width of 16 gives 4 bytes.
    const std::size_t andStride = (static_cast<std::size_t>(p.width) + 31) / 32 * 4;
    for (int y = p.height - 1; y >= 0; --y) {
        std::string row(andStride, '\0');
        for (int x = 0; x < p.width; ++x)
            if (p.masked[static_cast<std::size_t>(y) * p.width + x]) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        out += row;
    }
    return IconImage{p.width, p.height, bitCount, out};
}

// Writes a 6-byte header (0, type 1, count) and one 16-byte entry per image, then all image data
// in the same order. The first image therefore starts at 6 + 16n, so with two images the first
// sits at 38 and the second at 38 plus the first's size.
std::string icoFile(const std::vector<IconImage>& images) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const auto& image : images) {
        // Sizes of 256 or more are written as 0.
        put8(out, image.width >= 256 ? 0 : image.width);
        put8(out, image.height >= 256 ? 0 : image.height);
        // The colour count is 2^bitCount for up to 8 bits, so 8 bits wraps 256 to 0; deeper images
        // get 0.
        put8(out, image.bitCount <= 8 ? (1u << image.bitCount) & 0xFF : 0);
        put8(out, 0);
        put16(out, 1);
        put16(out, static_cast<unsigned>(image.bitCount));
        put32(out, static_cast<std::uint32_t>(image.data.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const auto& image : images) out += image.data;
    return out;
}

// Each group directory repeats the .ico header but uses 14-byte entries that end in a 16-bit
// resource number instead of a file offset. Numbers run across all groups: a first group of two
// images gets 1 and 2, and the next group's first image gets 3.
std::string peFile(const std::vector<PeIconGroup>& groups, bool pe32plus) {
    constexpr std::uint32_t kSectionRva = 0x1000, kFileAlignment = 0x200;

    // Every image becomes an RT_ICON numbered from 1; each group's directory
    // lists its images by those numbers.
    std::vector<std::string> icons, groupDirs;
    for (const auto& g : groups) {
        std::string dir;
        put16(dir, 0);
        put16(dir, 1);
        put16(dir, static_cast<unsigned>(g.images.size()));
        for (const auto& image : g.images) {
            icons.push_back(image.data);
            put8(dir, image.width >= 256 ? 0 : image.width);
            put8(dir, image.height >= 256 ? 0 : image.height);
            put8(dir, 0);
            put8(dir, 0);
            put16(dir, 1);
            put16(dir, static_cast<unsigned>(image.bitCount));
            put32(dir, static_cast<std::uint32_t>(image.data.size()));
            put16(dir, static_cast<unsigned>(icons.size()));
        }
        groupDirs.push_back(dir);
    }

    // The resource section: root, the two type directories, one language
    // directory per resource, the data entries, the names, the data.
    const std::size_t nIcons = icons.size(), nGroups = groups.size(), nResources = nIcons + nGroups;
    // The root directory takes 16 bytes plus two 8-byte entries. Each type directory takes 16
    // bytes plus 8 per entry, each language directory 16 + 8 = 24, and each data entry 16. With 2
    // icons and 1 group: icons at 32, groups at 64, languages at 88, entries at 160, names at 208.
    const std::size_t iconTypeAt = 16 + 2 * 8;
    const std::size_t groupTypeAt = iconTypeAt + 16 + 8 * nIcons;
    const std::size_t languagesAt = groupTypeAt + 16 + 8 * nGroups;
    const std::size_t entriesAt = languagesAt + 24 * nResources;
    std::size_t namesAt = entriesAt + 16 * nResources;

    std::string rsrc;
    // Each directory starts with 12 zero bytes, then the counts of named entries and of numbered
    // entries.
    const auto directory = [&](unsigned named, unsigned ids) {
        for (int i = 0; i < 3; ++i) put32(rsrc, 0);
        put16(rsrc, named);
        put16(rsrc, ids);
    };
    directory(0, 2);
    // The root's first entry leads to the icon type directory and its second to the group type
    // directory; the high bit marks an offset that points to another directory.
    put32(rsrc, 3);
    put32(rsrc, 0x80000000u | static_cast<std::uint32_t>(iconTypeAt));
    put32(rsrc, 14);
    put32(rsrc, 0x80000000u | static_cast<std::uint32_t>(groupTypeAt));

    directory(0, static_cast<unsigned>(nIcons));
    for (std::size_t i = 0; i < nIcons; ++i) {
        put32(rsrc, static_cast<std::uint32_t>(i + 1));
        put32(rsrc, 0x80000000u | static_cast<std::uint32_t>(languagesAt + 24 * i));
    }
    const auto named = static_cast<unsigned>(
        std::count_if(groups.begin(), groups.end(), [](const PeIconGroup& g) { return !g.name.empty(); }));
    // Groups with a non-empty name count as named and the rest as numbered by their id.
    directory(named, static_cast<unsigned>(nGroups) - named);
    std::string names;
    for (std::size_t i = 0; i < nGroups; ++i) {
        if (groups[i].name.empty()) {
            put32(rsrc, groups[i].id);
        } else {
            // A name entry points into the names area, where each name is stored as a 16-bit
            // length followed by UTF-16 units with no terminator.
            put32(rsrc, 0x80000000u | static_cast<std::uint32_t>(namesAt + names.size()));
            put16(names, static_cast<unsigned>(groups[i].name.size()));
            for (char16_t c : groups[i].name) put16(names, c);
        }
        put32(rsrc, 0x80000000u | static_cast<std::uint32_t>(languagesAt + 24 * (nIcons + i)));
    }
    // Each resource's language directory has a single entry. Its offset lacks the high bit, so it
    // points to a data entry rather than a directory.
    for (std::size_t i = 0; i < nResources; ++i) {
        directory(0, 1);
        put32(rsrc, 1033);
        put32(rsrc, static_cast<std::uint32_t>(entriesAt + 16 * i));
    }
    // The data entries are reserved as zeros here and filled in below, once each resource's
    // position is known.
    const std::size_t entriesPos = rsrc.size();
    rsrc.append(16 * nResources, '\0');
    rsrc += names;
    padTo(rsrc, 4);
    for (std::size_t i = 0; i < nResources; ++i) {
        const std::string& data = i < nIcons ? icons[i] : groupDirs[i - nIcons];
        // The data address is section-relative plus kSectionRva, since the section is mapped at
        // that address; the size is written next and the rest of the entry stays zero.
        set32(rsrc, entriesPos + 16 * i, kSectionRva + static_cast<std::uint32_t>(rsrc.size()));
        set32(rsrc, entriesPos + 16 * i + 4, static_cast<std::uint32_t>(data.size()));
        rsrc += data;
        padTo(rsrc, 4);
    }
    // The size before file-alignment padding is the section's virtual size, and the padded size is
    // its raw size.
    const auto rsrcSize = static_cast<std::uint32_t>(rsrc.size());
    padTo(rsrc, kFileAlignment);

    // A 0x40-byte header holding only "MZ" and, at 0x3C, the offset of the "PE" signature that
    // follows right after it.
    std::string out(0x40, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    set32(out, 0x3C, 0x40);
    out += std::string("PE\0\0", 4);
    // These are the optional header sizes of PE32+ and PE32 with their 16 data directories.
    const unsigned optionalSize = pe32plus ? 240 : 224;
    put16(out, pe32plus ? 0x8664 : 0x14C);
    put16(out, 1);  // sections
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, optionalSize);
    put16(out, 0x2022);  // executable, large-address aware, DLL

    const std::size_t optionalAt = out.size();
    out.append(optionalSize, '\0');
    set16(out, optionalAt, pe32plus ? 0x20B : 0x10B);
    set32(out, optionalAt + 32, 0x1000);            // section alignment
    set32(out, optionalAt + 36, kFileAlignment);    // file alignment
    set16(out, optionalAt + 48, 6);                 // subsystem version
    // The image size rounds the section up to 0x1000: 0x1234 bytes give 0x1000 + 0x2000 = 0x3000.
    set32(out, optionalAt + 56, kSectionRva + ((rsrcSize + 0xFFF) & ~0xFFFu));  // size of image
    set32(out, optionalAt + 60, kFileAlignment);    // size of headers
    set16(out, optionalAt + 68, 2);                 // GUI subsystem
    // The data directory count sits at 92 in PE32 and at 108 in PE32+. The 8-byte directory
    // entries follow it, and entry 2, the resource table, points at the section.
    const std::size_t countAt = optionalAt + (pe32plus ? 108 : 92);
    set32(out, countAt, 16);
    set32(out, countAt + 4 + 2 * 8, kSectionRva);
    set32(out, countAt + 4 + 2 * 8 + 4, rsrcSize);

    // A 40-byte section header: name, virtual size, address, raw size, raw data offset, two zero
    // pointers, two zero counts, then the flags.
    std::string section(".rsrc\0\0\0", 8);
    put32(section, rsrcSize);
    put32(section, kSectionRva);
    put32(section, static_cast<std::uint32_t>(rsrc.size()));
    put32(section, kFileAlignment);
    put32(section, 0);
    put32(section, 0);
    put16(section, 0);
    put16(section, 0);
    put32(section, 0x40000040u);  // initialised data, readable
    out += section;
    // The headers are padded to 0x200, so the section's raw data starts exactly at the offset
    // written into its header.
    out.resize(kFileAlignment, '\0');
    out += rsrc;
    return out;
}

}  // namespace vantelo::testing
