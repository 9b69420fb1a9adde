/*
 * Checks that cleanOldTempFiles deletes old launcher files from the temporary directory and
 * nothing else. Files whose names start with one of the two lowercase prefixes and that are 25
 * hours old are removed, while a 23-hour-old match is kept. A prefix differing only in case,
 * another name and an old matching directory are also kept. A second call checks that the sweep
 * returns normally when the temporary directory does not exist.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/temp_sweep.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

namespace fs = std::filesystem;

TEST(TempSweep, DeletesOnlyOldLauncherFiles) {
    testing::ScratchEnv env;
    const auto now = fs::file_time_type::clock::now();
    // make writes a one-byte file and then backdates it against a single shared now, so each age
    // is exact however long setup takes.
    auto make = [&](const std::string& name, std::chrono::hours age) {
        const fs::path p = env.tempDir() / name;
        testing::writeFile(p, "x");
        fs::last_write_time(p, now - age);
    };
    make("vantelo-old.exe", std::chrono::hours(25));
    make("castaro-old.msi", std::chrono::hours(25));
    make("vantelo-recent.exe", std::chrono::hours(23));
    make("Vantelo-old.exe", std::chrono::hours(25));  // the prefix is compared as written
    make("other-old.exe", std::chrono::hours(25));
    // The directory matches the prefix and is 48 hours old, yet must survive, so only regular
    // files are swept.
    fs::create_directory(env.tempDir() / "vantelo-folder");
    fs::last_write_time(env.tempDir() / "vantelo-folder", now - std::chrono::hours(48));

    cleanOldTempFiles();

    EXPECT_FALSE(fs::exists(env.tempDir() / "vantelo-old.exe"));
    EXPECT_FALSE(fs::exists(env.tempDir() / "castaro-old.msi"));
    EXPECT_TRUE(fs::exists(env.tempDir() / "vantelo-recent.exe"));
    EXPECT_TRUE(fs::exists(env.tempDir() / "Vantelo-old.exe"));
    EXPECT_TRUE(fs::exists(env.tempDir() / "other-old.exe"));
    EXPECT_TRUE(fs::is_directory(env.tempDir() / "vantelo-folder"));

    // A missing temporary folder is no error.
    env.set("TMPDIR", (env.root() / "gone").string());
    cleanOldTempFiles();
}

}  // namespace
}  // namespace vantelo::app
