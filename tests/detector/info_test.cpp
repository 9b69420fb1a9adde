#include "detector/info.h"

#include <gtest/gtest.h>

#include "detector/wine_registry_fixture.h"
#include "support/scratch_env.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;

TEST(ParseDisplayIcon, Table) {
    struct Case {
        const char* value;
        const char* path;
        std::int64_t index;
    } cases[] = {
        {"", "", 0},
        {"   \t ", "", 0},
        {"C:\\App\\app.exe", "C:\\App\\app.exe", 0},
        {"\"C:\\Program Files\\App\\app.exe\",0", "C:\\Program Files\\App\\app.exe", 0},
        {"\"C:\\Program Files\\App\\app.exe\" , 7 ", "C:\\Program Files\\App\\app.exe", 7},
        {"\" C:\\App\\app.exe \",2", " C:\\App\\app.exe ", 2},  // the quoted part is not trimmed
        {"\"C:\\App\\app.exe\",x", "C:\\App\\app.exe", 0},
        {"\"C:\\App\\app.exe\" 3", "C:\\App\\app.exe", 0},  // anything but a comma after the quote is ignored
        {"C:\\App\\app.dll,-101", "C:\\App\\app.dll", -101},
        {"C:\\App\\app.dll , +4", "C:\\App\\app.dll", 4},
        {"C:\\App\\app.dll, a", "C:\\App\\app.dll, a", 0},
        {",5", ",5", 0},
        {"\"\",5", "", 5},  // an empty quoted path still has its number; Lookup drops both
        {"  C:\\App\\a,b.exe,1  ", "C:\\App\\a,b.exe", 1},  // the last comma splits
        {"C:\\App\\app.exe,", "C:\\App\\app.exe,", 0},
        {"\"C:\\App\\app.exe,3", "\"C:\\App\\app.exe", 3},  // an unclosed quote stays
        {"C:\\App\\app.exe,9223372036854775807", "C:\\App\\app.exe", INT64_MAX},
        {"C:\\App\\app.exe,-9223372036854775808", "C:\\App\\app.exe", INT64_MIN},
        {"C:\\App\\app.exe,9223372036854775808", "C:\\App\\app.exe,9223372036854775808", 0},
        {"C:\\App\\app.exe,1.5", "C:\\App\\app.exe,1.5", 0},
        {"C:\\App\\app.exe,--1", "C:\\App\\app.exe,--1", 0},
        {"\xc2\xa0" "C:\\App\\app.exe,\xe3\x80\x80" "2\xe2\x80\x83", "C:\\App\\app.exe", 2},  // Unicode spaces
    };
    for (const auto& c : cases) {
        const auto got = parseDisplayIcon(c.value);
        EXPECT_EQ(got.path, c.path) << c.value;
        EXPECT_EQ(got.index, c.index) << c.value;
    }
}

TEST(PathHelpers, FollowThePathsOwnConvention) {
    EXPECT_EQ(pathExtension("C:\\a.b\\file"), "");
    EXPECT_EQ(pathExtension("C:\\a\\file.tar.GZ"), ".GZ");
    EXPECT_EQ(pathExtension("C:/a/.hidden"), ".hidden");
    EXPECT_EQ(pathStem("C:\\App\\Foo.exe"), "Foo");
    EXPECT_EQ(pathFolder("C:\\App\\Foo.exe"), "C:\\App");
    EXPECT_EQ(joinPath("C:\\Program Files\\Foo\\", "Foo.exe"), "C:\\Program Files\\Foo\\Foo.exe");
    EXPECT_EQ(joinPath("C:/Games//Foo/", "Foo.exe"), "C:\\Games\\Foo\\Foo.exe");
    EXPECT_EQ(joinPath("C:\\", "a.exe"), "C:\\a.exe");
    EXPECT_EQ(joinPath("/opt/foo/", "a.exe"), "/opt/foo/a.exe");
}

class ResolveExePathTest : public ::testing::Test {
protected:
    void SetUp() override { testing::makeDriveC(prefix_); }
    void touch(std::string_view windowsPath) { testing::touchOnC(prefix_, windowsPath); }

    testing::ScratchEnv env_;
    fs::path prefix_ = env_.root() / "wineprefix";
};

TEST_F(ResolveExePathTest, FromTheIcon) {
    // An .exe icon is the executable, whether or not it exists.
    EXPECT_EQ(resolveExePath("C:\\Gone\\Tool.EXE", ""), "C:\\Gone\\Tool.EXE");
    // Another extension: the .exe of that name when it exists.
    touch("C:\\App\\app.exe");
    EXPECT_EQ(resolveExePath("C:\\App\\app.ico", ""), "C:\\App\\app.exe");
    EXPECT_EQ(resolveExePath("C:\\App\\other.ico", ""), "");
    // No extension: straight to the install folder.
    touch("C:\\Dir.d\\Main.exe");
    EXPECT_EQ(resolveExePath("C:\\Dir.d\\icon", "C:\\Dir.d"), "C:\\Dir.d\\Main.exe");
}

TEST_F(ResolveExePathTest, FromTheInstallFolder) {
    touch("C:\\Foo\\unins000.exe");
    touch("C:\\Foo\\Foo.exe");
    touch("C:\\Foo\\tool.exe");
    touch("C:\\Foo\\readme.txt");
    touch("C:\\Foo\\sub\\Aardvark.exe");  // subfolders are not searched
    EXPECT_EQ(resolveExePath("", "C:\\Foo"), "C:\\Foo\\Foo.exe");
    EXPECT_EQ(resolveExePath("", "C:\\Foo\\"), "C:\\Foo\\Foo.exe");
    EXPECT_EQ(resolveExePath("", "C:/Foo/"), "C:\\Foo\\Foo.exe");
    // Windows names ignore case: the folder is found, the value's spelling kept.
    EXPECT_EQ(resolveExePath("", "c:\\foo"), "c:\\foo\\Foo.exe");

    touch("C:\\OnlyUninstaller\\Uninstall.exe");
    EXPECT_EQ(resolveExePath("", "C:\\OnlyUninstaller"), "");

    touch("C:\\Sorted\\app2.exe");
    touch("C:\\Sorted\\App.exe");  // upper case sorts first
    touch("C:\\Sorted\\UNINS.EXE");
    EXPECT_EQ(resolveExePath("", "C:\\Sorted"), "C:\\Sorted\\App.exe");

    EXPECT_EQ(resolveExePath("", "C:\\Missing"), "");
    EXPECT_EQ(resolveExePath("", "Q:\\NoSuchDrive"), "");
    EXPECT_EQ(resolveExePath("", "%ProgramFiles%\\Foo"), "");
    EXPECT_EQ(resolveExePath("", ""), "");
}

}  // namespace
}  // namespace vantelo::detector
