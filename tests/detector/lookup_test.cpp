#include "detector/lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "detector/wine_registry_fixture.h"
#include "support/scratch_env.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;
using testing::ScratchEnv;

// The shipped registry files in a scratch prefix with a C: drive.
class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix_ = env_.root() / "wineprefix";
        testing::makeDriveC(prefix_);
        fs::copy_file(fs::path(VANTELO_DETECTOR_FIXTURES) / "system.reg", prefix_ / "system.reg");
        fs::copy_file(fs::path(VANTELO_DETECTOR_FIXTURES) / "user.reg", prefix_ / "user.reg");
    }
    void touch(std::string_view windowsPath) { testing::touchOnC(prefix_, windowsPath); }

    ScratchEnv env_;
    fs::path prefix_;
};

TEST_F(LookupTest, ProductCodesPreferTheBareKeyThenInnoSetupsAndEarlierPlaces) {
    struct Case {
        const char* name;
        const char* version;
    } cases[] = {
        {"{0A1B2C3D-1111-2222-3333-444455556666}", "3.1.0"},  // bare and _is1 in one place: bare
        {"{0a1b2c3d-1111-2222-3333-444455556666}", "3.1.0"},  // key names ignore case
        {"{BBBBBBBB-0000-4000-8000-00000000000B}", "5.0"},    // Inno Setup only: _is1
        {"{CCCCCCCC-0000-4000-8000-00000000000C}", "32-bit"},       // 32-bit list before the user's
        {"{DDDDDDDD-0000-4000-8000-00000000000D}", "32-bit inno"},  // an earlier place's _is1 beats a later bare key
        {"{EEEEEEEE-0000-4000-8000-00000000000E}", ""},
        {"{0A1B2C3D-1111-2222-3333-44445555666}", ""},  // one digit short: a display name, which nothing has
    };
    for (const auto& c : cases) EXPECT_EQ(Lookup(c.name).Version, c.version) << c.name;
}

TEST_F(LookupTest, ProductCodeEntryIsTakenWithoutLookingAtItsDisplayName) {
    // The bare key's DisplayName is "Orbit Studio"; searching that name finds the same key.
    EXPECT_EQ(Lookup("Orbit Studio").Version, "3.1.0");
    EXPECT_EQ(Lookup("{BBBBBBBB-0000-4000-8000-00000000000B}").Version, Lookup("Beacon").Version);
}

TEST_F(LookupTest, DisplayNamesMatchWholeOrWithInnoSetupsVersionSuffix) {
    struct Case {
        const char* name;
        const char* version;
    } cases[] = {
        {"Foo", "1.0"},           // "FOO version 1.0", not "Foo 1.0", "Foo Pro" or " Foo"
        {"foo version 1.0", "1.0"},
        {"Foo 1", ""},
        {"Duplicate", "64-bit"},  // 64-bit list before the 32-bit and the user's
        {"Legacy", "1.2.3"},      // only in the 32-bit list
        {"User App", "0.9"},      // only in the user's list
        {"éclair ™", "2.0"},      // lowered beyond ASCII; the value ends at its NUL
        {"Typed Hex", ""},        // a name stored as hex(1) is a string; a dword version is not
        {"", ""},
        {"Nothing Like It", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Lookup(c.name).Version, c.version) << c.name;
}

TEST_F(LookupTest, IconFileBesideTheExecutableAndUnexpandedValues) {
    touch("C:\\Program Files\\Iconic\\app.ico");
    auto info = Lookup("Iconic");
    EXPECT_EQ(info.Version, "2.0");  // REG_EXPAND_SZ read as stored
    EXPECT_EQ(info.IconPath, "C:\\Program Files\\Iconic\\app.ico");
    EXPECT_EQ(info.IconIndex, -101);
    // No app.exe beside the icon, and "%ProgramFiles%\Iconic" is not expanded: no executable.
    EXPECT_EQ(info.ExePath, "");

    touch("C:\\Program Files\\Iconic\\app.exe");
    EXPECT_EQ(Lookup("Iconic").ExePath, "C:\\Program Files\\Iconic\\app.exe");
}

TEST_F(LookupTest, MissingIconFileLeavesIconEmptyButStillNamesTheExecutable) {
    touch("C:\\Program Files\\Vanished\\other.exe");
    auto info = Lookup("Vanished");
    EXPECT_EQ(info.Version, "4.4");
    EXPECT_EQ(info.IconPath, "");
    EXPECT_EQ(info.IconIndex, 0);
    EXPECT_EQ(info.ExePath, "C:\\Program Files\\Vanished\\vanished.exe");
}

TEST_F(LookupTest, EntryWithoutVersionStillGivesItsFiles) {
    touch("C:\\Program Files\\NoVersion\\nv.exe");
    auto info = Lookup("No Version");
    EXPECT_EQ(info.Version, "");
    EXPECT_EQ(info.IconPath, "C:\\Program Files\\NoVersion\\nv.exe");
    EXPECT_EQ(info.ExePath, "C:\\Program Files\\NoVersion\\nv.exe");
}

TEST_F(LookupTest, ExecutableFromTheInstallFolder) {
    touch("C:\\Program Files\\Orbit Studio\\unins000.exe");
    touch("C:\\Program Files\\Orbit Studio\\tool.exe");
    touch("C:\\Program Files\\Orbit Studio\\Orbit.exe");
    fs::create_directories(prefix_ / "drive_c/Program Files/Orbit Studio/A.exe");  // a folder: skipped
    auto info = Lookup("{0A1B2C3D-1111-2222-3333-444455556666}");
    EXPECT_EQ(info.ExePath, "C:\\Program Files\\Orbit Studio\\Orbit.exe");
    EXPECT_EQ(info.IconPath, "");
}

TEST_F(LookupTest, RegistryChangesAreSeenByTheNextLookup) {
    EXPECT_EQ(Lookup("Foo").Version, "1.0");
    testing::WineRegistryFixture reg;
    reg.entry(2, "Foo", {{"DisplayName", "Foo"}, {"DisplayVersion", "1.1"}});
    testing::writeFile(prefix_ / "system.reg", "WINE REGISTRY Version 2\n");
    testing::writeFile(prefix_ / "user.reg", reg.userText());
    EXPECT_EQ(Lookup("Foo").Version, "1.1");
    fs::remove(prefix_ / "user.reg");
    EXPECT_EQ(Lookup("Foo").Version, "");
}

TEST_F(LookupTest, ConcurrentLookupsWhileTheRegistryChanges) {
    // Each writer round swaps between two registries; readers must see one
    // or the other, whole, and never crash on a version that was replaced.
    testing::WineRegistryFixture a, b;
    for (int i = 0; i < 50; ++i) {
        a.entry(i % 3, "A" + std::to_string(i), {{"DisplayName", "Shared"}, {"DisplayVersion", "a"}});
        b.entry(i % 3, "B" + std::to_string(i), {{"DisplayName", "Shared"}, {"DisplayVersion", "bb"}});
    }
    a.write(prefix_);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto v = Lookup("Shared").Version;
                if (v != "a" && v != "bb" && !v.empty()) ++bad;
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        const auto& next = round % 2 == 0 ? b : a;
        // Replaced in one step, as Wine replaces its files.
        testing::writeFile(prefix_ / "system.reg.new", next.systemText());
        fs::rename(prefix_ / "system.reg.new", prefix_ / "system.reg");
        testing::writeFile(prefix_ / "user.reg.new", next.userText());
        fs::rename(prefix_ / "user.reg.new", prefix_ / "user.reg");
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(Lookup("Shared").Version, "a");
}

TEST(LookupWithoutPrefix, NothingIsFound) {
    ScratchEnv env;  // $WINEPREFIX names a folder that does not exist
    EXPECT_EQ(Lookup("Foo").Version, "");
    EXPECT_EQ(Lookup("{0A1B2C3D-1111-2222-3333-444455556666}").Version, "");
}

TEST(ProductCode, Pattern) {
    EXPECT_TRUE(isProductCode("{0A1B2C3D-1111-2222-3333-444455556666}"));
    EXPECT_TRUE(isProductCode("{abcdefab-cdef-abcd-efab-cdefabcdefab}"));
    EXPECT_FALSE(isProductCode("0A1B2C3D-1111-2222-3333-444455556666"));
    EXPECT_FALSE(isProductCode("{0A1B2C3D-1111-2222-3333-444455556666}_is1"));
    EXPECT_FALSE(isProductCode(" {0A1B2C3D-1111-2222-3333-444455556666}"));
    EXPECT_FALSE(isProductCode("{0A1B2C3D11112-222-3333-444455556666}"));
    EXPECT_FALSE(isProductCode("{0A1B2C3G-1111-2222-3333-444455556666}"));
}

}  // namespace
}  // namespace vantelo::detector
