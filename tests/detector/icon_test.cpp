// Product icons: image files passed through, icons extracted from icon files
// and programs into PNG data URLs, and the cache of extractions.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "detector/icon.h"
#include "detector/icon_cache.h"
#include "detector/icon_png.h"
#include "detector/icon_sources.h"
#include "support/icon_fixtures.h"
#include "support/scratch_env.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;
using testing::dibIconImage;
using testing::icoFile;
using testing::peFile;
using testing::Picture;
using testing::pngFile;
using testing::pngIconImage;

// Colours are written as 0xAARRGGBB, the order Image::at returns, so extracted pixels compare
// directly.
constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// Decoded pixels are stored row by row, four bytes per pixel in R, G, B, A order, and at repacks
// one pixel as 0xAARRGGBB. For example, (1, 2) in a 48-wide image starts at byte (2*48+1)*4 = 388.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t at(int x, int y) const {  // 0xAARRGGBB
        const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
};

// Uses libpng's simplified API: begin_read takes the header, then asking for PNG_FORMAT_RGBA makes
// finish_read convert any input into 8-bit RGBA of PNG_IMAGE_SIZE bytes. If either step fails, the
// result is nullopt.
std::optional<Image> decodePng(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Image out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// The PNG image of a "data:image/png;base64," URL.
std::optional<Image> decodeDataURL(const std::string& url) {
    // Only a URL with the PNG prefix is decoded. Any other prefix, bad base64 or undecodable PNG
    // gives nullopt, which the tests treat as no icon.
    if (url.rfind(kPngPrefix, 0) != 0) return std::nullopt;
    const auto bytes = base64Decode(std::string_view(url).substr(kPngPrefix.size()));
    if (!bytes.ok()) return std::nullopt;
    return decodePng(*bytes);
}

std::string asDataURL(std::string_view mime, const std::string& bytes) {
    return "data:" + std::string(mime) + ";base64," + base64Encode(bytes);
}

// A Wine prefix whose drive C: holds the test's files, reached by Windows paths.
class IconTest : public ::testing::Test {
protected:
    // dosdevices/c: links relatively to drive_c, so Windows paths starting with C: reach files
    // under the scratch prefix.
    IconTest() {
        const fs::path prefix = env.root() / "wineprefix";
        fs::create_directories(prefix / "drive_c");
        fs::create_directories(prefix / "dosdevices");
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    }
    // Backslashes become slashes, so a Windows-style relative path maps to the host file under
    // drive_c.
    fs::path host(const std::string& relative) const {
        std::string rel = relative;
        for (auto& c : rel)
            if (c == '\\') c = '/';
        return env.root() / "wineprefix" / "drive_c" / rel;
    }
    // Writes the file at C:\<relative> and gives its Windows path.
    std::string put(const std::string& relative, const std::string& bytes) {
        testing::writeFile(host(relative), bytes);
        return "C:\\" + relative;
    }

    testing::ScratchEnv env;
};

// A program file holding a single 48x48 32-bit icon image filled with argb, used wherever a
// program's own icon is needed.
std::string programWithIcon(std::uint32_t argb) {
    return peFile({{1, u"", {dibIconImage(Picture::filled(48, 48, argb), 32)}}});
}

TEST_F(IconTest, SmallImageFilesPassThroughByExtension) {
    struct Case {
        const char* name;
        const char* mime;  // nullptr: not passed through
    };
    const std::vector<Case> cases = {{"logo.png", "image/png"}, {"logo.GIF", "image/gif"}, {"logo.jpg", "image/jpeg"},
                                     {"logo.Jpeg", "image/jpeg"}, {"logo.webp", "image/webp"}, {"logo.ico", nullptr},
                                     {"logo.bmp", nullptr}, {"logo", nullptr}};
    // The bytes are not an image, so a match shows that the extension alone picks the MIME type.
    // Extensions match in any letter case, and .ico, .bmp and files without an extension are not
    // passed through.
    const std::string bytes = "not really an image: the extension alone decides";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(std::string("Foo\\") + c.name, bytes);
        EXPECT_EQ(imageFileDataURL(path), c.mime ? asDataURL(c.mime, bytes) : "");
    }

    const std::string png = pngFile(Picture::filled(8, 8, kRed));
    InstallInfo info;
    info.IconPath = put("Foo\\Product.png", png);
    EXPECT_EQ(LoadIconDataURL(info), asDataURL("image/png", png));
}

TEST_F(IconTest, ImageFilesAreTakenUpTo512KiB) {
    struct Case {
        std::size_t size;
        bool taken;
    };
    // Sizes 0 and 524289 are refused while 1 and exactly 524288 (512 KiB) are taken, so the limit
    // includes 512 KiB itself and an empty file never counts.
    for (const auto& c : std::vector<Case>{{0, false}, {1, true}, {524288, true}, {524289, false}}) {
        SCOPED_TRACE(c.size);
        const std::string path = put("Foo\\size.png", std::string(c.size, 'x'));
        EXPECT_EQ(imageFileDataURL(path).empty(), !c.taken);
    }
    // A directory with an image name and a missing file both give the empty string.
    fs::create_directories(host("Foo\\folder.png"));
    EXPECT_EQ(imageFileDataURL("C:\\Foo\\folder.png"), "");
    EXPECT_EQ(imageFileDataURL("C:\\Foo\\missing.png"), "");
}

TEST_F(IconTest, LargeImageIsPassedOverForTheProgramsIcon) {
    InstallInfo info;
    // 600000 bytes is over the 524288-byte limit, so the icon path is passed over and the
    // program's green 48-pixel icon is extracted instead.
    info.IconPath = put("Foo\\big.png", std::string(600 * 1000, 'x'));
    info.ExePath = put("Foo\\Foo.exe", programWithIcon(kGreen));
    const auto image = decodeDataURL(LoadIconDataURL(info));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 48);
    EXPECT_EQ(image->at(20, 20), kGreen);
}

TEST_F(IconTest, IconFileAndProgramIconsExtractedAt48) {
    InstallInfo ico;
    // With a 16-pixel and a 32-pixel image in the icon file, the larger one is chosen and scaled
    // to 48x48, so even the far corner is blue.
    ico.IconPath = put("Foo\\app.ico", icoFile({dibIconImage(Picture::filled(16, 16, kRed), 32),
                                                dibIconImage(Picture::filled(32, 32, kBlue), 32)}));
    const auto fromIco = decodeDataURL(LoadIconDataURL(ico));
    ASSERT_TRUE(fromIco);
    EXPECT_EQ(fromIco->width, 48);
    EXPECT_EQ(fromIco->height, 48);
    EXPECT_EQ(fromIco->at(47, 47), kBlue);  // the 32-pixel image, scaled up

    // A library's icon named by resource number, as "DisplayIcon" gives it.
    InstallInfo lib;
    lib.IconPath = put("Foo\\res.dll", peFile({{3, u"", {pngIconImage(Picture::filled(48, 48, kRed))}},
                                               {9, u"", {pngIconImage(Picture::filled(48, 48, kGreen))}}}));
    // A negative index names a resource by number, so -9 picks resource 9 (green). Index 0 takes
    // the first icon, resource 3 (red).
    lib.IconIndex = -9;
    const auto fromLib = decodeDataURL(LoadIconDataURL(lib));
    ASSERT_TRUE(fromLib);
    EXPECT_EQ(fromLib->at(0, 0), kGreen);
    lib.IconIndex = 0;
    EXPECT_EQ(decodeDataURL(LoadIconDataURL(lib))->at(0, 0), kRed);
}

TEST_F(IconTest, IconWithoutAlphaIsTransparentWhereItsMaskIsWhite) {
    // Left half opaque red; right half masked out. The first image has no
    // alpha at all; the second has its own alpha, which wins over the mask.
    Picture p = Picture::filled(48, 48, kRed);
    for (int y = 0; y < 48; ++y)
        for (int x = 24; x < 48; ++x) p.mask(x, y);
    struct Case {
        const char* name;
        testing::IconImage image;
        std::uint32_t left, right;
    };
    Picture zeroAlpha = p;
    // Clearing the top byte of every pixel gives a 32-bit image whose alpha is all zero. That is
    // handled like an image with no alpha, so the mask decides.
    for (auto& c : zeroAlpha.argb) c &= 0xFFFFFF;
    // Masked pixels come out as 0x00FF0000: the colour is kept but alpha is 0. With real alpha the
    // mask is ignored and the right half stays opaque red.
    const std::vector<Case> cases = {
        {"24 bits", dibIconImage(p, 24), kRed, 0x00FF0000},
        {"32 bits, every alpha 0", dibIconImage(zeroAlpha, 32), kRed, 0x00FF0000},
        {"32 bits with alpha", dibIconImage(p, 32), kRed, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallInfo info;
        info.IconPath = put(std::string("Foo\\") + c.name + ".ico", icoFile({c.image}));
        const auto image = decodeDataURL(LoadIconDataURL(info));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->at(0, 0), c.left);
        EXPECT_EQ(image->at(23, 47), c.left);
        EXPECT_EQ(image->at(24, 0), c.right);
        EXPECT_EQ(image->at(47, 47), c.right);
    }
}

TEST(HiconToPNG, RefusesMonochromeAndOversizedIcons) {
    // Each bitmap is w*h*4 bytes of 0x40, so a 512x512 one holds 1048576 bytes.
    const auto bitmap = [](int w, int h) {
        return platform::IconBitmap{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0x40)};
    };
    struct Case {
        const char* name;
        platform::Icon icon;
        std::string error;  // empty: a PNG of that size
    };
    // A missing colour bitmap is an error even when a mask exists. A side outside 1 to 512 fails
    // with the size in the text, and the mask is optional.
    const std::vector<Case> cases = {
        {"monochrome", platform::Icon{std::nullopt, bitmap(32, 64)}, "icon has no color bitmap"},
        {"too wide", platform::Icon{bitmap(513, 1), bitmap(513, 1)}, "icon size 513x1"},
        {"too tall", platform::Icon{bitmap(1, 513), std::nullopt}, "icon size 1x513"},
        {"empty", platform::Icon{bitmap(0, 0), std::nullopt}, "icon size 0x0"},
        {"largest", platform::Icon{bitmap(512, 512), bitmap(512, 512)}, ""},
        {"smallest, no mask", platform::Icon{bitmap(1, 1), std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = hiconToPNG(c.icon);
        if (!c.error.empty()) {
            ASSERT_FALSE(png.ok());
            EXPECT_EQ(png.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(png.ok()) << png.error().text();
        const auto image = decodePng(*png);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.icon.color->width);
        EXPECT_EQ(image->height, c.icon.color->height);
    }
}

TEST_F(IconTest, FailedExtractionIsRememberedUntilTheFileChanges) {
    // A black-and-white icon makes a monochrome icon, which cannot be drawn.
    // A two-colour icon of the same layout has exactly the same size.
    Picture mono = Picture::filled(48, 48, 0xFF000000);
    mono.at(5, 5) = 0xFFFFFFFF;
    Picture colour = Picture::filled(48, 48, kBlue);
    colour.at(5, 5) = kRed;
    // At 1 bit per pixel both pictures give files of the same size, as the assertion checks, so
    // only the modification time can tell the two versions apart.
    const std::string monoBytes = icoFile({dibIconImage(mono, 1)});
    const std::string colourBytes = icoFile({dibIconImage(colour, 1)});
    ASSERT_EQ(monoBytes.size(), colourBytes.size());

    InstallInfo info;
    info.IconPath = put("Foo\\mono.ico", monoBytes);
    EXPECT_EQ(LoadIconDataURL(info), "");

    // Same modification time and size: the remembered failure stands.
    const auto when = fs::last_write_time(host("Foo\\mono.ico"));
    testing::writeFile(host("Foo\\mono.ico"), colourBytes);
    // Restoring the old write time after rewriting leaves path, index, time and size unchanged, so
    // the remembered failure is returned without the new bytes being read.
    fs::last_write_time(host("Foo\\mono.ico"), when);
    EXPECT_EQ(LoadIconDataURL(info), "");

    // A new modification time is a new file version, extracted afresh.
    fs::last_write_time(host("Foo\\mono.ico"), when + std::chrono::seconds(2));
    const auto image = decodeDataURL(LoadIconDataURL(info));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(40, 40), kBlue);  // no alpha of its own, and nothing masked: opaque
}

TEST_F(IconTest, CacheKeyNamesPathIndexTimeAndSize) {
    const std::string path = put("Foo\\App.exe", "0123456789");
    struct stat st {};
    ASSERT_EQ(stat(host("Foo\\App.exe").c_str(), &st), 0);
    // The key's time is st_mtim in nanoseconds, e.g. 3 s and 5 ns gives 3000000005, and the
    // trailing 10 is the file size in bytes.
    const long long ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    EXPECT_EQ(iconCacheKey(path, -101), path + "|-101|" + std::to_string(ns) + "|10");
    fs::create_directories(host("Foo\\Dir"));
    // A directory or a missing file has no key, and extracting from a missing file gives the empty
    // string.
    EXPECT_EQ(iconCacheKey("C:\\Foo\\Dir", 0), "");
    EXPECT_EQ(iconCacheKey("C:\\Foo\\missing.exe", 0), "");
    EXPECT_EQ(cachedExtract("C:\\Foo\\missing.exe", 0), "");
}

TEST_F(IconTest, SiblingFilesInOrderBeforeTheProgram) {
    const std::string exe = put("Foo\\Foo.exe", programWithIcon(kGreen));
    const std::string stemPng = pngFile(Picture::filled(4, 4, kRed));
    const std::string appIcon = pngFile(Picture::filled(4, 4, kBlue));
    put("Foo\\appicon.png", appIcon);
    put("Foo\\icon.ico", icoFile({dibIconImage(Picture::filled(48, 48, kRed), 32)}));

    InstallInfo info;
    info.ExePath = exe;
    // With no Foo.png yet, appicon.png is taken ahead of icon.ico and the program's own icon. Once
    // Foo.png, named after the program, appears, it wins over appicon.png.
    EXPECT_EQ(LoadIconDataURL(info), asDataURL("image/png", appIcon));
    put("Foo\\Foo.png", stemPng);
    EXPECT_EQ(siblingIconFile(exe), "C:\\Foo\\Foo.png");
    EXPECT_EQ(LoadIconDataURL(info), asDataURL("image/png", stemPng));

    // A sibling icon file is extracted when there is no image beside the program.
    const std::string other = put("Bar\\Bar.exe", programWithIcon(kGreen));
    put("Bar\\app.ico", icoFile({dibIconImage(Picture::filled(48, 48, kBlue), 32)}));
    info.ExePath = other;
    // Bar has only an .ico beside it, which is extracted, so the blue comes from app.ico rather
    // than from the green program.
    EXPECT_EQ(decodeDataURL(LoadIconDataURL(info))->at(1, 1), kBlue);
    EXPECT_EQ(siblingIconFile("C:\\Empty\\x.exe"), "");

    // Names match without regard to case; folders and dangling links do not count.
    put("Baz\\BAZ.PNG", stemPng);
    fs::create_directories(host("Baz\\baz.ico"));
    fs::create_symlink("nowhere", host("Baz\\appicon.png"));
    // The directory baz.ico and the dangling appicon.png are skipped. The returned path is spelled
    // as the candidate name, Baz.png or icon.ico, not as the file is spelled on disk.
    EXPECT_EQ(siblingIconFile("C:\\Baz\\Baz.exe"), "C:\\Baz\\Baz.png");
    fs::remove(host("Baz\\BAZ.PNG"));
    put("Baz\\Icon.Ico", "x");
    EXPECT_EQ(siblingIconFile("C:\\Baz\\Baz.exe"), "C:\\Baz\\icon.ico");
    EXPECT_EQ(siblingIconFile(""), "");
}

TEST_F(IconTest, IndexBeyondTheLibrarysIconsFallsThroughToSiblingsAndProgram) {
    InstallInfo info;
    info.IconPath = put("Foo\\one.dll", programWithIcon(kRed));
    // Index 2 of a library with one icon fails, so the program's icon is used. Once Foo.ico sits
    // beside the program, it is preferred over the program's own icon.
    info.IconIndex = 2;
    info.ExePath = put("Foo\\Foo.exe", programWithIcon(kGreen));
    EXPECT_EQ(decodeDataURL(LoadIconDataURL(info))->at(0, 0), kGreen);

    put("Foo\\Foo.ico", icoFile({dibIconImage(Picture::filled(48, 48, kBlue), 32)}));
    EXPECT_EQ(decodeDataURL(LoadIconDataURL(info))->at(0, 0), kBlue);
}

TEST_F(IconTest, ProgramNamedByDisplayIconIsNotTriedAgainAtIndexZero) {
    // Index 3 of a program with one icon fails in step 2; the executable is
    // the same file in other letter case, so it is not extracted again.
    InstallInfo info;
    info.IconPath = put("Foo\\App.exe", programWithIcon(kRed));
    info.IconIndex = 3;
    info.ExePath = "c:\\foo\\APP.EXE";
    EXPECT_EQ(LoadIconDataURL(info), "");
    // A direct extraction at index 0 succeeds, which shows the empty result above comes from
    // skipping the same file, not from a bad file.
    EXPECT_NE(cachedExtract(info.ExePath, 0), "");  // step 5 would have found one
    info.ExePath = put("Foo\\Other.exe", programWithIcon(kGreen));
    EXPECT_EQ(decodeDataURL(LoadIconDataURL(info))->at(0, 0), kGreen);
}

TEST_F(IconTest, NothingFromBrokenOrMissingFiles) {
    EXPECT_EQ(LoadIconDataURL(InstallInfo{}), "");
    InstallInfo info;
    info.Version = "1.0";
    // Bytes that begin like an icon file or a program but are otherwise garbage end in the empty
    // string, as do a missing file and a drive that has no dosdevices link.
    info.IconPath = put("Foo\\garbage.ico", "\0\0\1\0\1\0garbage");
    info.ExePath = put("Foo\\garbage.exe", "MZ garbage");
    EXPECT_EQ(LoadIconDataURL(info), "");
    info.ExePath = "C:\\Foo\\missing.exe";
    info.IconPath = "D:\\no drive\\x.ico";
    EXPECT_EQ(LoadIconDataURL(info), "");
}

TEST_F(IconTest, ConcurrentCallsAgree) {
    InstallInfo info;
    info.ExePath = put("Foo\\Foo.exe", programWithIcon(kGreen));
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = LoadIconDataURL(info); });
    for (auto& t : threads) t.join();
    ASSERT_FALSE(results[0].empty());
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

}  // namespace
}  // namespace vantelo::detector
