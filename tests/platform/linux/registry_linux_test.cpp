// The Wine prefix's registry files read through the registry interface: the
// text format's value types and escapes, names without regard to case, the
// listing order, and the parsed-file cache.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/reg_file.h"
#include "support/scratch_env.h"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// The "WINE REGISTRY Version 2" line is what the parser demands before any key. The rest is a
// comment and an arch line.
constexpr const char* kHead = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(prefix_); }
    // system.reg in the prefix holds the LocalMachine hive.
    void machine(const std::string& body) { writeFile(prefix_ / "system.reg", kHead + body); }

    Result<std::string> value(RegistryHive hive, const std::string& key, const std::string& name) {
        auto k = openRegistryKey(hive, key, RegistryAccess::QueryValues);
        // An open failure is returned as is, so callers can still tell NotFound from other errors.
        if (!k) return std::move(k).error();
        return registryStringValue(*k, name);
    }
    std::string text(const std::string& key, const std::string& name) {
        auto v = value(RegistryHive::LocalMachine, key, name);
        // Errors are turned into "<text>" so a failed lookup shows its reason in the comparison.
        return v ? *v : "<" + v.error().text() + ">";
    }

    testing::ScratchEnv env_;
    // Members are initialised in declaration order, so env_ exists before prefix_ uses its root.
    fs::path prefix_ = env_.root() / "wineprefix";
};

// In the file format, \x takes up to four hex digits as one UTF-16 unit, and octal escapes take up
// to three digits. "\0102" is therefore octal 010, a backspace, followed by "2". A surrogate pair
// becomes one character, while a lone surrogate or invalid UTF-8 byte becomes U+FFFD. A \0 ends a
// string value, an unknown escape just drops the backslash, and a trailing backslash continues hex
// data on the next line.
TEST_F(RegistryTest, ValueTypesAndEscapes) {
    machine(
        "[Software\\\\Test] 1797314098\n"
        "#time=1dd8c58d12ab184\n"
        "@=\"default\"\n"
        "\"plain\"=\"C:\\\\Program Files\\\\App\\\\app.exe\"\n"
        "\"quoted\"=\"\\\"C:\\\\a b\\\\x.exe\\\" --flag\"\n"
        "\"expand\"=str(2):\"%ProgramFiles%\\\\App\"\n"
        "\"str\"=str:\"old form\"\n"
        "\"unicode\"=\"Caf\\xe9 \\x2122 \\xd83d\\xde00 \\x00c9t\\xe9\"\n"
        "\"lone\"=\"a\\xd800b\"\n"
        "\"octal\"=\"\\101\\0102\"\n"
        "\"controls\"=\"a\\tb\\nc\\rd\\ae\\bf\\eg\\fh\\vi\"\n"
        "\"unknown escape\"=\"\\q\\x\"\n"
        "\"nul\"=\"abc\\0def\"\n"
        "\"raw utf8\"=\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\"\n"
        "\"bad utf8\"=\"a\xff" "b\"\n"
        "\"hex sz\"=hex(1):48,00,69,00,00,00,58,00\n"
        "\"hex expand\"=hex(2):25,00,41,00,25,00,\\\n"
        "  5c,00,62,00,00,00\n"
        "\"odd hex\"=hex(1):41,00,42\n"
        "\"multi\"=str(7):\"a\\0b\\0\"\n"
        "\"dword\"=dword:00000001\n"
        "\"binary\"=hex:41,00\n"
        "\"empty\"=\"\"\n"
        "\"trailing\"=\"kept\" ignored after the quote\n"
        "  \"indented\"  =  \"ok\"\n"
        "\"twice\"=\"first\"\n"
        "\"TWICE\"=\"second\"\n");
    // Each case names a value in Software\Test and the UTF-8 text it must read back as.
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        {"", "default"},
        {"plain", "C:\\Program Files\\App\\app.exe"},
        {"quoted", "\"C:\\a b\\x.exe\" --flag"},
        {"expand", "%ProgramFiles%\\App"},  // not expanded
        {"str", "old form"},
        {"unicode", "Caf\xc3\xa9 \xe2\x84\xa2 \xf0\x9f\x98\x80 \xc3\x89t\xc3\xa9"},
        {"lone", "a\xef\xbf\xbd" "b"},
        {"octal", "A\x08" "2"},
        {"controls", "a\tb\nc\rd\ae\bf\x1bg\fh\vi"},
        {"unknown escape", "qx"},
        {"nul", "abc"},
        {"raw utf8", "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac"},
        {"bad utf8", "a\xef\xbf\xbd" "b"},
        {"hex sz", "Hi"},
        {"hex expand", "%A%\\b"},
        {"odd hex", "A"},  // a lone last byte is no character
        {"empty", ""},
        {"trailing", "kept"},
        {"indented", "ok"},
        {"Twice", "second"},
        {"PLAIN", "C:\\Program Files\\App\\app.exe"},
    };
    // Names are matched without regard to case, so "Twice" finds the later of "twice" and "TWICE",
    // and "PLAIN" finds "plain".
    for (const auto& c : cases) EXPECT_EQ(text("Software\\Test", c.name), c.want) << c.name;
    // Multi-string, DWORD and binary values exist but are not strings. They fail with an error
    // other than NotFound, so callers can tell a wrong type from a missing value.
    for (const char* other : {"multi", "dword", "binary"}) {
        auto v = value(RegistryHive::LocalMachine, "Software\\Test", other);
        ASSERT_FALSE(v.ok()) << other;
        EXPECT_FALSE(v.error().is(ErrorKind::NotFound)) << other;
    }
    auto missing = value(RegistryHive::LocalMachine, "Software\\Test", "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST_F(RegistryTest, KeysIgnoreCaseAndListInRegistryOrder) {
    machine(
        "[Software\\\\Uninst\\\\beta] 1\n\"v\"=\"b\"\n"
        "[Software\\\\Uninst\\\\{GUID}_is1] 1\n"
        "[Software\\\\Uninst\\\\Alpha] 1\n\"v\"=\"a\"\n"
        "[Software\\\\Uninst\\\\{GUID}] 1\n"
        "[software\\\\UNINST\\\\ALPHA] 1\n\"w\"=\"same key\"\n"
        "[Software\\\\Uninst\\\\_under] 1\n"
        "[Software\\\\Uninst\\\\Caf\\xe9] 1\n\"v\"=\"c\"\n"
        "[Software\\\\Uninst\\\\Deep\\\\Below] 1\n");
    // Listing needs EnumerateSubKeys access, and the key path matches regardless of case.
    auto list = openRegistryKey(RegistryHive::LocalMachine, "SOFTWARE\\uninst", RegistryAccess::EnumerateSubKeys);
    ASSERT_TRUE(list.ok());
    auto names = registrySubKeyNames(*list);
    ASSERT_TRUE(names.ok());
    // Ordered by upper-case name, as the registry lists them: "_" after the letters.
    EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "beta", "Caf\xc3\xa9", "Deep", "_under", "{GUID}", "{GUID}_is1"}));
    EXPECT_EQ(text("software\\uninst\\alpha", "W"), "same key");
    // Case folding also covers non-ASCII letters: É matches é.
    EXPECT_EQ(text("Software\\Uninst\\CAF\xc3\x89", "v"), "c");
    // Leading, trailing and doubled backslashes in a key path are ignored.
    EXPECT_EQ(text("\\Software\\\\Uninst\\beta\\", "v"), "b");

    // Opening below an open key, and the access each call needs.
    auto alpha = openRegistryKey(*list, "ALPHA", RegistryAccess::QueryValues);
    ASSERT_TRUE(alpha.ok());
    EXPECT_EQ(*registryStringValue(*alpha, "v"), "a");
    // Each call is limited to the access the key was opened with: a QueryValues key cannot list
    // subkeys, and an EnumerateSubKeys key cannot read values.
    EXPECT_FALSE(registrySubKeyNames(*alpha).ok());
    EXPECT_FALSE(registryStringValue(*list, "v").ok());
    closeRegistryKey(*alpha);
    // A closed key handle no longer reads anything.
    EXPECT_FALSE(registryStringValue(*alpha, "v").ok());

    auto gone = openRegistryKey(RegistryHive::LocalMachine, "Software\\Nope", RegistryAccess::QueryValues);
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error().is(ErrorKind::NotFound));
}

TEST_F(RegistryTest, HivesComeFromTheirOwnFiles) {
    machine("[Software\\\\Where] 1\n\"v\"=\"machine\"\n");
    writeFile(prefix_ / "user.reg", std::string(kHead) + "[Software\\\\Where] 1\n\"v\"=\"user\"\n");
    EXPECT_EQ(*value(RegistryHive::LocalMachine, "Software\\Where", "v"), "machine");
    EXPECT_EQ(*value(RegistryHive::CurrentUser, "Software\\Where", "v"), "user");

    // Without $WINEPREFIX, ~/.wine.
    env_.set("WINEPREFIX", std::nullopt);
    env_.set("HOME", env_.root().string());
    fs::create_directories(env_.root() / ".wine");
    writeFile(env_.root() / ".wine" / "user.reg", std::string(kHead) + "[Software\\\\Where] 1\n\"v\"=\"home\"\n");
    EXPECT_EQ(*value(RegistryHive::CurrentUser, "Software\\Where", "v"), "home");
}

TEST_F(RegistryTest, ParsedOnceUntilTheFileChanges) {
    machine("[Software\\\\K] 1\n\"v\"=\"one\"\n");
    EXPECT_EQ(text("Software\\K", "v"), "one");
    const auto parses = reg::parsedFileCount();
    // Repeated reads of an unchanged file must reuse the parsed copy, so the parse count stays the
    // same.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(text("Software\\K", "v"), "one");
    EXPECT_EQ(reg::parsedFileCount(), parses);

    // An open key keeps the version it was opened in; new opens see the change,
    // also when the size stays the same and only the time changes.
    auto held = openRegistryKey(RegistryHive::LocalMachine, "Software\\K", RegistryAccess::QueryValues);
    ASSERT_TRUE(held.ok());
    // "two" is as long as "one", so the file keeps its size and only the modification time set
    // below tells it apart.
    machine("[Software\\\\K] 1\n\"v\"=\"two\"\n");
    // The access time is left alone (UTIME_OMIT) and the modification time set to a fixed value
    // that differs from the write time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, (prefix_ / "system.reg").c_str(), times, 0), 0);
    EXPECT_EQ(text("Software\\K", "v"), "two");
    EXPECT_EQ(*registryStringValue(*held, "v"), "one");
    // Exactly one new parse for the changed file, while the held key still answers from its
    // earlier version.
    EXPECT_EQ(reg::parsedFileCount(), parses + 1);
}

TEST(RegistryFile, SignatureLineIsRequired) {
    // CRLF line ends are accepted along with LF.
    EXPECT_TRUE(reg::parseRegistryText("WINE REGISTRY Version 2\r\n[a]\r\n\"v\"=\"x\"\r\n").has_value());
    // A file without the Wine signature line, or an empty one, gives no result at all.
    EXPECT_FALSE(reg::parseRegistryText("REGEDIT4\n[a]\n").has_value());
    EXPECT_FALSE(reg::parseRegistryText("").has_value());
    const auto crlf = reg::parseRegistryText("WINE REGISTRY Version 2\r\n[a]\r\n\"v\"=\"x\"\r\n");
    ASSERT_TRUE(crlf.has_value());
    // child() and value() on the parsed tree match names regardless of case, so "A" finds [a] and
    // "V" finds v.
    const auto* a = crlf->root.child("A");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->value("V"), nullptr);
    EXPECT_EQ(a->value("V")->text, "x");
}

}  // namespace
}  // namespace vantelo::platform
