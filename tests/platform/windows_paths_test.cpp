// Drive-letter paths mapped to host files through the Wine prefix's
// dosdevices links, and back.
#include "platform/windows_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_env.h"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh prefix under a scratch root. Its drive links are c: (relative, to
// drive_c), d: (absolute, to a data directory) and z: (the host root), plus one real file for the
// case-insensitive lookup.
class WindowsPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(prefix_ / "drive_c" / "Program Files" / "App");
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directories(env_.root() / "data" / "share");
        // A relative link target is resolved from the dosdevices directory, so ../drive_c reaches
        // the prefix's drive_c.
        fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
        fs::create_directory_symlink(env_.root() / "data", prefix_ / "dosdevices" / "d:");
        fs::create_directory_symlink("/", prefix_ / "dosdevices" / "z:");
        testing::writeFile(prefix_ / "drive_c" / "Program Files" / "App" / "App.exe", "x");
    }

    testing::ScratchEnv env_;
    // Declared after env_, so members initialise in that order and the scratch root already exists
    // when this path is built from it.
    fs::path prefix_ = env_.root() / "wineprefix";
};

TEST_F(WindowsPathsTest, HostPathForDriveLetterPaths) {
    const fs::path c = prefix_ / "dosdevices" / "c:";
    // Results keep the dosdevices link in the path rather than resolving it to drive_c.
    EXPECT_EQ(hostPathFor("C:\\Program Files\\App\\App.exe"), c / "Program Files" / "App" / "App.exe");
    // Backslashes and slashes both separate parts, empty parts and . drop out, and x/.. cancels,
    // giving the same file.
    EXPECT_EQ(hostPathFor("c:/Program Files//App/./x/../App.exe"), c / "Program Files" / "App" / "App.exe");
    // Parts whose exact name is missing match without regard to case.
    EXPECT_EQ(hostPathFor("C:\\PROGRAM FILES\\app\\app.EXE"), c / "Program Files" / "App" / "App.exe");
    // A missing file maps all the same; callers check existence.
    EXPECT_EQ(hostPathFor("C:\\Program Files\\Gone\\x.exe"), c / "Program Files" / "Gone" / "x.exe");
    EXPECT_EQ(hostPathFor("C:\\..\\..\\etc"), c / "etc");  // never above the drive's root
    EXPECT_EQ(hostPathFor("D:\\share"), prefix_ / "dosdevices" / "d:" / "share");
    EXPECT_EQ(hostPathFor("C:"), c);
    // An unlinked drive letter, a relative path, a UNC path, a host path, the empty string and a
    // bare letter without a colon have no host path.
    for (const char* none : {"Q:\\nowhere", "relative\\path", "\\\\server\\share\\x", "/opt/app", "", "C"}) {
        EXPECT_FALSE(hostPathFor(none).has_value()) << none;
    }
    // The length 7 keeps the embedded NUL byte in the string, and a path containing one is
    // refused.
    EXPECT_FALSE(hostPathFor(std::string("C:\\a\0b", 7)).has_value());
    EXPECT_TRUE(fs::exists(*hostPathFor("c:\\program files\\app\\app.exe")));
}

TEST_F(WindowsPathsTest, WindowsPathForHostFiles) {
    EXPECT_EQ(windowsPathFor(prefix_ / "drive_c" / "Program Files" / "App" / "App.exe"),
              "C:\\Program Files\\App\\App.exe");
    // The drive's root maps to the letter with a trailing backslash.
    EXPECT_EQ(windowsPathFor(prefix_ / "drive_c"), "C:\\");
    EXPECT_EQ(windowsPathFor(env_.root() / "data" / "share" / "new.msi"), "D:\\share\\new.msi");
    // Outside every other drive: Z:, the host's root.
    EXPECT_EQ(windowsPathFor("/usr/bin/env"), "Z:\\usr\\bin\\env");
    // Once the z: link is gone, host files outside c: and d: have no Windows path at all.
    fs::remove(prefix_ / "dosdevices" / "z:");
    EXPECT_FALSE(windowsPathFor("/usr/bin/env").has_value());
}

TEST_F(WindowsPathsTest, DriveLetters) {
    EXPECT_TRUE(hasDriveLetter("C:\\x"));
    EXPECT_TRUE(hasDriveLetter("z:"));
    EXPECT_FALSE(hasDriveLetter("1:\\x"));
    EXPECT_FALSE(hasDriveLetter("\\\\?\\C:\\x"));
}

}  // namespace
}  // namespace vantelo::platform
