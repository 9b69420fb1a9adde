/*
 * Tests commandFor, which turns an installer path and a release's switches into a program, its
 * arguments and a log path, and installer::Run, which starts that command under Wine. Setup
 * programs run directly with default silent switches, or with the release's own in their place.
 * MSI packages go through msiexec with Windows-form paths and a verbose log beside the package.
 * Other types are refused by both functions before anything starts. The InstallerRun fixture
 * copies the argdump helper as the installer and reads back the arguments it wrote.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/run.h"
#include "platform/process.h"
#include "support/scratch_env.h"
#include "support/wine_prefix.h"

namespace vantelo::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(InstallerCommand, SetupProgramSwitches) {
    auto plain = commandFor("/tmp/vantelo-ab12.exe", {});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->program, "/tmp/vantelo-ab12.exe");
    EXPECT_THAT(plain->args, ElementsAre("/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"));
    // Setup programs write no log for Run to collect.
    EXPECT_EQ(plain->logPath, "");

    // The release's own switches replace the defaults; capitals are still a setup program.
    auto own = commandFor("/tmp/SETUP.EXE", {"/SILENT", "/DIR=C:\\Korvan"});
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->program, "/tmp/SETUP.EXE");
    EXPECT_THAT(own->args, ElementsAre("/SILENT", "/DIR=C:\\Korvan"));
}

TEST(InstallerCommand, MsiPackageThroughMsiexec) {
    const std::string pkg = "/tmp/vantelo-ab12.msi";
    const std::string winPkg = platform::windowsArgumentPath(pkg);
    const std::string winLog = platform::windowsArgumentPath(pkg + ".log");
    // windowsArgumentPath maps a Unix path to Wine's Z: drive with backslashes.
    EXPECT_EQ(winPkg, "Z:\\tmp\\vantelo-ab12.msi");

    auto plain = commandFor(pkg, {});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->program, "msiexec.exe");
    EXPECT_THAT(plain->args, ElementsAre("/i", winPkg, "/quiet", "/norestart", "/l*v", winLog));
    EXPECT_EQ(plain->logPath, pkg + ".log");

    auto own = commandFor(pkg, {"INSTALLDIR=C:\\Korvan Ledger"});
    ASSERT_TRUE(own.ok());
    // The release's switches replace /quiet and /norestart, but /i with the package and the log
    // switch are always kept.
    EXPECT_THAT(own->args, ElementsAre("/i", winPkg, "INSTALLDIR=C:\\Korvan Ledger", "/l*v", winLog));
}

TEST(InstallerCommand, UnsupportedTypes) {
    // Only the last path component's extension counts, with either slash as separator, so
    // "dir.exe/setup" has none and gives an empty type.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/vantelo-x.download", "unsupported installer type: .download"},
        {"/tmp/tool.zip", "unsupported installer type: .zip"},
        {"/tmp/setup", "unsupported installer type: "},
        {"/tmp/dir.exe/setup", "unsupported installer type: "},
        {"C:\\dir.msi\\setup", "unsupported installer type: "},
        {"/tmp/run.bat", "unsupported installer type: .bat"},
        {"/tmp/app.msix", "unsupported installer type: .msix"},
    };
    for (const auto& [path, message] : cases) {
        auto cmd = commandFor(path, {});
        ASSERT_FALSE(cmd.ok()) << path;
        EXPECT_EQ(cmd.error().text(), message);
        // Run refuses it before starting anything.
        auto st = installer::Run(path, {});
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), message);
    }
}

// Real runs in the Windows system (a shared Wine prefix).
class InstallerRun : public ::testing::Test {
protected:
    void SetUp() override {
        testing::quietWine();
        env.set("WINEPREFIX", testing::sharedWinePrefix().string());
        // The space in the name checks that the program path survives quoting.
        exe = (env.tempDir() / "vantelo-test setup.exe").string();
        fs::copy_file(ARGDUMP_EXE, exe);
        dump = env.tempDir() / "args.txt";
        // Given in Windows form because argdump opens it with CreateFileW inside Wine.
        env.set("ARGDUMP_OUT", platform::windowsArgumentPath(dump.string()));
    }
    // Splits on newlines; argdump ends every argument with one, so an empty argument comes back as
    // an empty line.
    Args dumpedArgs() const {
        Args lines;
        std::string text = testing::readFile(dump), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    testing::ScratchEnv env;
    std::string exe;
    fs::path dump;
};

TEST_F(InstallerRun, SetupProgramGetsItsArgumentsIntact) {
    ASSERT_TRUE(installer::Run(exe, {}).ok());
    EXPECT_THAT(dumpedArgs(), ElementsAre("/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"));

    // Spaces, quotes, backslashes and shell characters arrive as they were sent.
    const Args tricky = {"/DIR=C:\\Program Files\\Korvan\\", "say \"hi\"", "a&b|c;$(x)%PATH%", ""};
    auto st = installer::Run(exe, tricky);
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(dumpedArgs(), tricky);
}

TEST_F(InstallerRun, NonZeroExitCodesInFull) {
    // 4294967295 is the largest 32-bit unsigned value; the message must show it in full, not as a
    // negative number.
    for (const char* code : {"1603", "3010", "1", "4294967295"}) {
        env.set("ARGDUMP_EXIT", code);
        auto st = installer::Run(exe, {});
        ASSERT_FALSE(st.ok()) << code;
        EXPECT_EQ(st.error().text(), std::string("installer exited with code ") + code);
    }
}

TEST_F(InstallerRun, MsiexecFailureStillDeletesTheLog) {
    // A package that is not one: msiexec writes its log and ends with 1627.
    const fs::path pkg = env.tempDir() / "vantelo-broken.msi";
    testing::writeFile(pkg, "not a package");
    auto st = installer::Run(pkg.string(), {});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "installer exited with code 1627");
    // Run deletes the msiexec log even when the install fails.
    EXPECT_FALSE(fs::exists(pkg.string() + ".log"));
    EXPECT_TRUE(fs::exists(pkg));  // the package is its owner's to delete
}

TEST_F(InstallerRun, MissingProgram) {
    auto st = installer::Run((env.tempDir() / "vantelo-gone.exe").string(), {});
    ASSERT_FALSE(st.ok());
    // A missing program fails when it is started, which is a different prefix from the type check.
    EXPECT_THAT(st.error().text(), StartsWith("running installer: "));
}

}  // namespace
}  // namespace vantelo::installer
