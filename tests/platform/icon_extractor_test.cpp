// Icons read from icon files and PE programs on disk, drawn at 48 × 48.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/icon_extractor.h"
#include "support/icon_fixtures.h"
#include "support/scratch_env.h"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;
using testing::dibIconImage;
using testing::icoFile;
using testing::PeIconGroup;
using testing::peFile;
using testing::Picture;
using testing::pngIconImage;

// Colours are written as 0xAARRGGBB, all fully opaque.
constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;

// The pixel as 0xAARRGGBB.
std::uint32_t pixel(const IconBitmap& b, int x, int y) {
    // Pixels are stored row by row, four bytes each. For example, x 3, y 5 in a 48-wide bitmap
    // starts at (5 × 48 + 3) × 4 = 972.
    const auto* p = &b.pixels[(static_cast<std::size_t>(y) * b.width + x) * 4];
    // The bytes are read in blue, green, red, alpha order and repacked as 0xAARRGGBB.
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
// A mask pixel counts as opaque when its colour part is black (zero); alpha is ignored.
bool maskOpaque(const IconBitmap& mask, int x, int y) { return (pixel(mask, x, y) & 0xFFFFFF) == 0; }

class IconExtractorTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = env.root() / name;
        testing::writeFile(path, bytes);
        return path;
    }
    testing::ScratchEnv env;
};

// The choice of image is measured by distance from 48. For 16 and 64 the distances are 32 and 16,
// so the 64 image is scaled down. For 16 and 32 they are 32 and 16, so the 32 image is scaled up.
// A tie in size goes to the deeper colour.
TEST_F(IconExtractorTest, ChoosesTheImageClosestTo48AndDrawsItAt48) {
    struct Case {
        const char* name;
        std::vector<testing::IconImage> images;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"exact size among several",
         {dibIconImage(Picture::filled(16, 16, kRed), 32), dibIconImage(Picture::filled(32, 32, kGreen), 32),
          dibIconImage(Picture::filled(48, 48, kBlue), 32), pngIconImage(Picture::filled(256, 256, kYellow))},
         kBlue},
        {"closest size, scaled up", {dibIconImage(Picture::filled(16, 16, kRed), 32), dibIconImage(Picture::filled(32, 32, kGreen), 32)}, kGreen},
        {"closest size, scaled down", {dibIconImage(Picture::filled(16, 16, kRed), 32), pngIconImage(Picture::filled(64, 64, kYellow))}, kYellow},
        {"same size: deepest colour wins",
         {dibIconImage(Picture::filled(48, 48, kRed), 8), dibIconImage(Picture::filled(48, 48, kGreen), 32),
          dibIconImage(Picture::filled(48, 48, kBlue), 24)},
         kGreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file name, so each extraction reads only that case's
        // images.
        const auto icon = extractFileIcon(write("pick.ico", icoFile(c.images)), 0, 48);
        ASSERT_TRUE(icon && icon->color && icon->mask);
        EXPECT_EQ(icon->color->width, 48);
        EXPECT_EQ(icon->color->height, 48);
        EXPECT_EQ(icon->mask->width, 48);
        EXPECT_EQ(icon->mask->height, 48);
        // Only the colour part is compared, because DIB images below 32 bits come back with zero
        // alpha while PNG and 32-bit ones keep theirs.
        EXPECT_EQ(pixel(*icon->color, 0, 0) & 0xFFFFFF, c.expected & 0xFFFFFF);
        // Checking opposite corners shows the whole 48 × 48 area was filled from the chosen image.
        EXPECT_EQ(pixel(*icon->color, 47, 47) & 0xFFFFFF, c.expected & 0xFFFFFF);
    }
}

TEST_F(IconExtractorTest, DecodesEveryBitmapDepth) {
    // The picture is red on the left half and blue on the right. (3, 5) lies in the red half and
    // (30, 40) in the blue half at every depth.
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        Picture p = Picture::filled(48, 48, kRed);
        for (int y = 0; y < 48; ++y)
            for (int x = 24; x < 48; ++x) p.at(x, y) = kBlue;
        const auto icon = extractFileIcon(write("depth.ico", icoFile({dibIconImage(p, bits)})), 0, 48);
        ASSERT_TRUE(icon && icon->color);
        // Only a 32-bit image brings its own alpha.
        const std::uint32_t alpha = bits == 32 ? 0xFF000000 : 0;
        EXPECT_EQ(pixel(*icon->color, 3, 5), (kRed & 0xFFFFFF) | alpha);
        EXPECT_EQ(pixel(*icon->color, 30, 40), (kBlue & 0xFFFFFF) | alpha);
    }
}

TEST_F(IconExtractorTest, ImageWithoutAlphaKeepsItsMaskWhenScaled) {
    Picture p = Picture::filled(96, 96, kRed);
    for (int y = 0; y < 96; ++y)
        for (int x = 48; x < 96; ++x) {
            // The right half is black in colour and set in the mask, which makes it transparent in
            // the image.
            p.at(x, y) = 0xFF000000;
            p.mask(x, y);
        }
    const auto icon = extractFileIcon(write("mask.ico", icoFile({dibIconImage(p, 24)})), 0, 48);
    ASSERT_TRUE(icon && icon->color && icon->mask);
    // 24-bit has no alpha of its own, so the red pixel reads back with alpha 0.
    EXPECT_EQ(pixel(*icon->color, 10, 10), 0x00FF0000u);
    EXPECT_TRUE(maskOpaque(*icon->mask, 0, 0));
    // Halving 96 to 48 moves the mask edge from x 48 to x 24, so columns 0 to 23 stay opaque and
    // 24 to 47 do not.
    EXPECT_TRUE(maskOpaque(*icon->mask, 23, 47));
    EXPECT_FALSE(maskOpaque(*icon->mask, 24, 0));
    EXPECT_FALSE(maskOpaque(*icon->mask, 47, 47));
}

TEST_F(IconExtractorTest, PngImageKeepsItsAlphaWhenScaled) {
    Picture p = Picture::filled(96, 96, 0x800000FF);  // half-transparent blue
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 48; ++x) p.at(x, y) = 0;  // left half fully transparent
    const auto icon = extractFileIcon(write("alpha.ico", icoFile({pngIconImage(p)})), 0, 48);
    ASSERT_TRUE(icon && icon->color && icon->mask);
    // The half-transparent pixel comes back unchanged, alpha included, after the 96 to 48
    // reduction.
    EXPECT_EQ(pixel(*icon->color, 40, 20), 0x800000FFu);
    EXPECT_EQ(pixel(*icon->color, 5, 20) >> 24, 0u);
    // The mask is derived from the alpha: transparent pixels are transparent in the mask too.
    EXPECT_FALSE(maskOpaque(*icon->mask, 5, 20));
    EXPECT_TRUE(maskOpaque(*icon->mask, 40, 20));
}

TEST_F(IconExtractorTest, BlackAndWhiteImageMakesAMonochromeIcon) {
    Picture p = Picture::filled(32, 32, 0xFF000000);
    p.at(3, 3) = 0xFFFFFFFF;
    const auto icon = extractFileIcon(write("mono.ico", icoFile({dibIconImage(p, 1)})), 0, 48);
    ASSERT_TRUE(icon && icon->mask);
    EXPECT_FALSE(icon->color);
    EXPECT_EQ(icon->mask->width, 48);
    // A monochrome icon has no colour bitmap, so the mask carries both images and is twice the
    // icon's height: 2 × 48 = 96.
    EXPECT_EQ(icon->mask->height, 96);  // AND mask above the XOR image

    // Two colours other than black and white make an ordinary colour icon.
    const Picture twoColours = Picture::filled(32, 32, kRed);
    // A 1-bit image whose palette is not black and white is decoded into an ordinary colour
    // bitmap.
    const auto colour = extractFileIcon(write("two.ico", icoFile({dibIconImage(twoColours, 1)})), 0, 48);
    ASSERT_TRUE(colour && colour->color);
    EXPECT_EQ(pixel(*colour->color, 5, 5), 0x00FF0000u);
}

TEST_F(IconExtractorTest, IconFileHoldsOnlyIndexZero) {
    const auto path = write("one.ico", icoFile({dibIconImage(Picture::filled(48, 48, kRed), 32)}));
    EXPECT_TRUE(extractFileIcon(path, 0, 48));
    // An icon file counts as holding a single icon, so any index other than 0, including
    // negatives, gives nothing.
    EXPECT_FALSE(extractFileIcon(path, 1, 48));
    EXPECT_FALSE(extractFileIcon(path, -1, 48));
}

TEST_F(IconExtractorTest, ProgramIconsByPositionOrByResourceNumber) {
    // Each group is a resource number, an optional name and its images. The named group comes
    // first in this list.
    const std::vector<PeIconGroup> groups = {
        {0, u"MAINICON", {dibIconImage(Picture::filled(48, 48, kRed), 32)}},
        {5, u"", {dibIconImage(Picture::filled(16, 16, kYellow), 32), dibIconImage(Picture::filled(48, 48, kGreen), 32)}},
        {7, u"", {pngIconImage(Picture::filled(48, 48, kBlue))}},
    };
    struct Case {
        int index;
        std::optional<std::uint32_t> expected;
    };
    // A non-negative index picks a group by position in the list, and a negative one picks the
    // group whose resource number is its absolute value. Index 1 and -5 therefore both reach
    // green. No group has number 6 or 1, and position 3 lies past the three groups.
    const std::vector<Case> cases = {{0, kRed}, {1, kGreen}, {2, kBlue}, {3, std::nullopt},
                                     {-5, kGreen}, {-7, kBlue}, {-6, std::nullopt}, {-1, std::nullopt}};
    // Both optional-header layouts are built from the same groups, so the same cases must hold for
    // each.
    for (bool pe32plus : {true, false}) {
        const auto path = write(pe32plus ? "app64.exe" : "app32.exe", peFile(groups, pe32plus));
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "pe32plus " << pe32plus << " index " << c.index);
            const auto icon = extractFileIcon(path, c.index, 48);
            ASSERT_EQ(icon.has_value(), c.expected.has_value());
            if (icon) {
                // Alpha is compared here too: each chosen image is 32-bit or PNG with full alpha,
                // so the full value must match.
                EXPECT_EQ(pixel(*icon->color, 20, 20), *c.expected);
            }
        }
    }
}

// Runs a program with its arguments and returns its exit status.
int run(const std::vector<std::string>& args) {
    // The child replaces itself with the program, found through PATH. execvp only returns on
    // failure, and the child then leaves with 127 through _exit so no parent cleanup runs twice.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child stopped by a signal has no exit code and yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds a real DLL with the MinGW resource compiler and linker, so the PE reader is checked on
// toolchain output and not only on the test builder's files. Both tools must be on PATH.
TEST_F(IconExtractorTest, ReadsALibraryLinkedByTheMinGWToolchain) {
    const auto first = write("first.ico", icoFile({dibIconImage(Picture::filled(32, 32, kGreen), 32),
                                                   pngIconImage(Picture::filled(48, 48, kRed))}));
    const auto second = write("second.ico", icoFile({dibIconImage(Picture::filled(48, 48, kBlue), 24)}));
    // Resource script giving the two icon files the resource numbers 100 and 200.
    write("icons.rc", "100 ICON \"" + first.string() + "\"\n200 ICON \"" + second.string() + "\"\n");
    const std::string rc = (env.root() / "icons.rc").string(), res = (env.root() / "icons.o").string();
    const std::string dll = (env.root() / "icons.dll").string();
    ASSERT_EQ(run({"x86_64-w64-mingw32-windres", rc, "-O", "coff", "-o", res}), 0);
    // With no standard library and entry point 0, the DLL holds little more than the compiled
    // resources.
    ASSERT_EQ(run({"x86_64-w64-mingw32-gcc", "-shared", "-nostdlib", "-Wl,-e,0", "-o", dll, res}), 0);

    const auto byPosition = extractFileIcon(dll, 1, 48);
    ASSERT_TRUE(byPosition && byPosition->color);
    // Position 1 is the second icon (number 200), a 24-bit image whose pixels come back with alpha
    // 0.
    EXPECT_EQ(pixel(*byPosition->color, 10, 10), 0x000000FFu);  // 24-bit: no alpha
    const auto byNumber = extractFileIcon(dll, -100, 48);
    ASSERT_TRUE(byNumber && byNumber->color);
    // Number 100 holds a 32 and a 48 image, so the 48 PNG wins and keeps its full alpha.
    EXPECT_EQ(pixel(*byNumber->color, 10, 10), kRed);
}

TEST_F(IconExtractorTest, NothingFromWhatIsNotAnIconFile) {
    const fs::path fifo = env.root() / "pipe.ico";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(env.root() / "folder.exe");
    // Opening a FIFO for reading waits until a writer appears, so the extractor has to refuse such
    // files without blocking.
    EXPECT_FALSE(extractFileIcon(fifo, 0, 48));  // must not wait for a writer
    EXPECT_FALSE(extractFileIcon(env.root() / "folder.exe", 0, 48));
    EXPECT_FALSE(extractFileIcon(env.root() / "missing.exe", 0, 48));
    EXPECT_FALSE(extractFileIcon(write("empty.ico", ""), 0, 48));
    // The "MZ" start alone is not enough: without the rest of the headers nothing is read.
    EXPECT_FALSE(extractFileIcon(write("text.exe", "MZ but nothing else"), 0, 48));
    // The shell-icon lookup also gives nothing for a one-byte file.
    EXPECT_FALSE(shellFileIcon(write("plain.exe", "x")));
}

}  // namespace
}  // namespace vantelo::platform
