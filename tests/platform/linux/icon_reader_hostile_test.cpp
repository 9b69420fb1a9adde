// Broken, truncated and hostile icon files and programs: the reader must give
// nothing, without crashing, hanging or allocating without bound.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/ico_reader.h"
#include "platform/linux/ico_source.h"
#include "support/icon_fixtures.h"

namespace vantelo::platform::iconio {
namespace {

using testing::dibIconImage;
using testing::icoFile;
using testing::peFile;
using testing::Picture;
using testing::pngIconImage;

std::optional<Icon> read(const std::string& bytes, int index = 0) {
    const MemorySource src({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return readIcon(src, index, 48);
}

void set32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string sampleIco() {
    return icoFile({dibIconImage(Picture::filled(16, 16, 0xFFFF0000), 8), pngIconImage(Picture::filled(12, 12, 0x80FF00FF))});
}
std::string samplePe() {
    return peFile({{1, u"", {dibIconImage(Picture::filled(16, 16, 0xFF00FF00), 32)}},
                   {2, u"", {pngIconImage(Picture::filled(8, 8, 0xFF0000FF))}}});
}

TEST(IconReaderHostile, EveryTruncationOfAValidFile) {
    for (const std::string& whole : {sampleIco(), samplePe()}) {
        ASSERT_TRUE(read(whole));
        // Everything the chosen icon needs must be there: once a prefix reads,
        // every longer one does, and cutting into the image never reads.
        std::size_t firstReadable = whole.size();
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const bool readable = read(whole.substr(0, n)).has_value();
            if (readable && firstReadable == whole.size()) firstReadable = n;
            EXPECT_EQ(readable, n >= firstReadable) << n;
        }
        EXPECT_GT(firstReadable, whole.size() / 2);
    }
}

TEST(IconReaderHostile, SingleBytesOverwrittenAnywhere) {
    for (const std::string& whole : {sampleIco(), samplePe()}) {
        for (std::size_t at = 0; at < whole.size(); ++at) {
            for (char v : {'\x00', '\xFF'}) {
                std::string broken = whole;
                broken[at] = v;
                const auto icon = read(broken, 0);
                if (icon && icon->color) {
                    EXPECT_EQ(icon->color->width, 48);
                    EXPECT_EQ(icon->color->pixels.size(), 48u * 48u * 4u);
                }
                (void)read(broken, -2);
            }
        }
    }
}

TEST(IconReaderHostile, RandomBytes) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 600, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        // Half of them with a plausible start, so the parsers get past the signature.
        if (round % 3 == 1 && bytes.size() >= 6) bytes.replace(0, 6, std::string("\0\0\1\0\2\0", 6));
        if (round % 3 == 2 && bytes.size() >= 2) bytes.replace(0, 2, "MZ");
        EXPECT_FALSE(read(bytes, static_cast<int>(rng() % 3) - 1)) << round;
    }
}

TEST(IconReaderHostile, AnnouncedSizesBeyondTheFile) {
    std::string ico = sampleIco();
    std::string manyEntries = ico;
    manyEntries[4] = manyEntries[5] = '\xFF';  // 65535 entries
    EXPECT_FALSE(read(manyEntries));

    // Point both entries' data far away, then make them huge.
    std::string farData = ico;
    set32(farData, 6 + 12, 0xFFFFFFF0u);
    set32(farData, 6 + 16 + 12, 0xFFFFFFF0u);
    EXPECT_FALSE(read(farData));
    std::string hugeData = ico;
    set32(hugeData, 6 + 8, 0xFFFFFFFFu);
    set32(hugeData, 6 + 16 + 8, 0xFFFFFFFFu);
    EXPECT_FALSE(read(hugeData));
}

TEST(IconReaderHostile, ImageHeadersClaimingHugeOrNegativeSizes) {
    struct Case {
        const char* name;
        std::uint32_t at;
        std::uint32_t value;
    };
    const std::vector<Case> cases = {
        {"width 2^31-1", 4, 0x7FFFFFFFu}, {"width 3000", 4, 3000}, {"negative width", 4, 0xFFFFFFD0u},
        {"height 2^31-1", 8, 0x7FFFFFFFu}, {"negative height", 8, 0xFFFFFFA0u}, {"height 1 (no rows)", 8, 1},
        {"header size 2^32-1", 0, 0xFFFFFFFFu}, {"header size 39", 0, 39}, {"17 bits per pixel", 14, 17},
        {"run-length compressed", 16, 1}, {"2^32-1 colours before the bits", 32, 0xFFFFFFFFu},
    };
    const auto image = dibIconImage(Picture::filled(48, 48, 0xFF123456), 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto broken = image;
        if (c.at == 14) {
            broken.data[14] = static_cast<char>(c.value);
            broken.data[15] = 0;
        } else {
            set32(broken.data, c.at, c.value);
        }
        EXPECT_FALSE(read(icoFile({broken})));
    }
}

TEST(IconReaderHostile, PngClaimingAHundredThousandPixelsSquare) {
    auto image = pngIconImage(Picture::filled(4, 4, 0xFFFFFFFF));
    // IHDR width and height (big-endian) at 16 and 20; the CRC no longer
    // matches either, and neither problem may cost more than the header.
    for (std::size_t at : {16u, 20u}) {
        image.data[at] = 0;
        image.data[at + 1] = 0x01;
        image.data[at + 2] = static_cast<char>(0x86);
        image.data[at + 3] = static_cast<char>(0xA0);
    }
    EXPECT_FALSE(read(icoFile({image})));
}

TEST(IconReaderHostile, ResourceTreesThatLoopOrLeaveTheSection) {
    const std::string pe = samplePe();
    // The builder puts the resource section at file offset 0x200; the root's
    // second entry (RT_GROUP_ICON) has its target at 0x21C.
    std::string loop = pe;
    set32(loop, 0x21C, 0x80000000u);  // the group list is the root itself
    EXPECT_FALSE(read(loop));

    std::string outside = pe;
    set32(outside, 0x21C, 0x80000000u | 0x7FFFFFF0u);
    EXPECT_FALSE(read(outside));

    std::string headerFar = pe;
    set32(headerFar, 0x3C, 0xFFFFFFF0u);  // e_lfanew past the end
    EXPECT_FALSE(read(headerFar));

    std::string manySections = pe;
    manySections[0x40 + 6] = static_cast<char>(0xFF);
    manySections[0x40 + 7] = static_cast<char>(0xFF);
    EXPECT_FALSE(read(manySections));
}

}  // namespace
}  // namespace vantelo::platform::iconio
