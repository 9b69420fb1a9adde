// Damaged, truncated, foreign and hostile registry files: every lookup ends,
// without a crash, in "not found" or in what the readable part says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "detector/lookup.h"
#include "detector/wine_registry_fixture.h"
#include "support/scratch_env.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

class HostileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(prefix_);
        // The fixture is read once per test and must not be empty, because later tests cut it or
        // reuse everything after its first line.
        fixture_ = testing::readFile(fs::path(VANTELO_DETECTOR_FIXTURES) / "system.reg");
        ASSERT_FALSE(fixture_.empty());
    }
    // Writes `text` as both registry files and looks up a few products.
    void expectNothingFound(const std::string& text, const std::string& what) {
        // Both registry files get the same text, so no lookup can be answered from an untouched
        // file. The names cover a plain name, a name with a space, a braced key name and a
        // one-letter name.
        writeFile(prefix_ / "system.reg", text);
        writeFile(prefix_ / "user.reg", text);
        for (const char* name : {"Foo", "Orbit Studio", "{0A1B2C3D-1111-2222-3333-444455556666}", "a"}) {
            const auto info = Lookup(name);
            EXPECT_EQ(info.Version, "") << what << " / " << name;
            EXPECT_EQ(info.ExePath, "") << what << " / " << name;
        }
    }

    testing::ScratchEnv env_;
    fs::path prefix_ = env_.root() / "wineprefix";
    std::string fixture_;
};

TEST_F(HostileRegistryTest, TruncatedAnywhereGivesTheWholeValueOrNothing) {
    writeFile(prefix_ / "user.reg", "");
    // With user.reg empty, the fixture is cut every 5 bytes from 0 to its full size. Each lookup
    // must give the whole expected version or nothing, never a value cut part way. Either Orbit
    // version counts as a whole value.
    for (std::size_t cut = 0; cut <= fixture_.size(); cut += 5) {
        writeFile(prefix_ / "system.reg", fixture_.substr(0, cut));
        const auto foo = Lookup("Foo").Version;
        EXPECT_TRUE(foo == "1.0" || foo.empty()) << cut << ": " << foo;
        const auto orbit = Lookup("{0A1B2C3D-1111-2222-3333-444455556666}").Version;
        EXPECT_TRUE(orbit == "3.1.0" || orbit == "3.1.0-inno" || orbit.empty()) << cut << ": " << orbit;
        const auto eclair = Lookup("Éclair ™").Version;
        EXPECT_TRUE(eclair == "2.0" || eclair.empty()) << cut << ": " << eclair;
    }
    // The complete fixture must still give Foo 1.0, which shows the empty results above came from
    // cutting and not from a parser that finds nothing.
    writeFile(prefix_ / "system.reg", fixture_);
    EXPECT_EQ(Lookup("Foo").Version, "1.0");
}

TEST_F(HostileRegistryTest, ForeignAndGarbageFiles) {
    expectNothingFound("", "empty");
    expectNothingFound("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n", "regedit export");
    expectNothingFound("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "png");
    // A space before the signature, or a different version number, must make the whole file
    // unreadable, even though the rest of the fixture is intact.
    expectNothingFound(" WINE REGISTRY Version 2\n" + fixture_.substr(fixture_.find('\n') + 1), "signature not first");
    expectNothingFound("WINE REGISTRY Version 1\n" + fixture_.substr(fixture_.find('\n') + 1), "other version");
    // The fixed seed gives the same junk on every run, so a failing round can be repeated.
    std::mt19937 rng(42);
    for (int round = 0; round < 20; ++round) {
        std::string junk(4096, '\0');
        for (auto& c : junk) c = static_cast<char>(rng());
        expectNothingFound(junk, "random bytes");
        expectNothingFound("WINE REGISTRY Version 2\n" + junk, "random bytes after the signature");
    }
}

TEST_F(HostileRegistryTest, DamagedLinesAreSkippedAndTheRestIsRead) {
    const std::string head = "WINE REGISTRY Version 2\n";
    const std::string good =
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Good]\n"
        "\"DisplayName\"=\"Good\"\n\"DisplayVersion\"=\"1\"\n";
    // Each text is damaged in its own way. Some are sized to stress length and depth: a
    // 200000-byte key name, 100000 nested levels, and 50000 values in one key.
    const std::string damaged[] = {
        "[Software\\\\Unclosed\n\"DisplayName\"=\"Good\"\n",                    // key without ']'
        "\"DisplayName\"=\"no key yet\"\n",                                    // a value before any key
        "[a]\n\"Unterminated\"=\"abc\n\"x\"=hex:4g\n\"y\"=hex(zz):00\n",        // broken values
        "[a]\n\"bin\"=hex:01,02,\\\n",                                         // continuation at the end
        "[a]\n\"bin\"=hex(ffffffffffff):01\n\"big\"=hex:100\n\"d\"=dword:123456789\n",
        "[a]\n\"esc\"=\"\\",                                                   // escape at the very end
        std::string("[a]\n\"nul\"=\"ab\0cd\"\n", 18),                          // a NUL byte inside a line
        "[" + std::string(200000, 'k') + "]\n",                                 // an enormous key name
        "[" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "d\\\\"; return s; }() + "]\n",  // deep nesting
        "[a]\n" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += "\"v" + std::to_string(i) + "\"=\"x\"\n"; return s; }(),
    };
    // Each damaged text must neither hide the good entry nor make an absent name appear. Emptying
    // user.reg leaves system.reg as the only source.
    for (const auto& d : damaged) {
        // Damage before the entry, and after it in a key of its own.
        writeFile(prefix_ / "system.reg", head + d + "\n" + good + "[b]\n" + d);
        writeFile(prefix_ / "user.reg", "");
        EXPECT_EQ(Lookup("Good").Version, "1") << d.substr(0, 60);
        EXPECT_EQ(Lookup("Missing").Version, "");
    }
}

TEST_F(HostileRegistryTest, FilesThatAreNoFiles) {
    // A folder, a named pipe nobody writes to, a dangling link and a link loop.
    fs::create_directories(prefix_ / "system.reg");
    // Neither file is a readable regular file. The lookup must not block on the pipe, whose write
    // end is never opened.
    ASSERT_EQ(mkfifo((prefix_ / "user.reg").c_str(), 0600), 0);
    EXPECT_EQ(Lookup("Foo").Version, "");
    fs::remove(prefix_ / "system.reg");
    fs::remove(prefix_ / "user.reg");
    // system.reg points nowhere and user.reg is part of a two-link loop, so opening either fails.
    fs::create_symlink(prefix_ / "nowhere", prefix_ / "system.reg");
    fs::create_symlink(prefix_ / "user.reg", prefix_ / "user.reg.loop");
    fs::create_symlink(prefix_ / "user.reg.loop", prefix_ / "user.reg");
    EXPECT_EQ(Lookup("Foo").Version, "");
    EXPECT_EQ(Lookup("{0A1B2C3D-1111-2222-3333-444455556666}").Version, "");
}

}  // namespace
}  // namespace vantelo::detector
