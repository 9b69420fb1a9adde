/*
 * Checks App::Launch by having it start small shell scripts that append their argument count,
 * process id and environment to the file named by LAUNCH_OUT, then polling that file. Each test
 * gets a fresh scratch environment and an App with background tasks off. program() writes the
 * script, Launch() starts it, and waitForOutput() waits until the expected number of runs have
 * finished writing. The cases cover an empty path, an awkward file name with environment
 * filtering, two launches giving two processes, and the error text for missing Unix and Windows
 * paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "support/scratch_env.h"
#include "support/wine_prefix.h"

namespace vantelo::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppOptions o;
        o.startBackgroundTasks = false;
        app = std::make_unique<App>(o);
        // The scripts read LAUNCH_OUT from their own environment, so setting it here is what ties
        // every launched child to this test's output file.
        out = env.root() / "out";
        env.set("LAUNCH_OUT", out.string());
    }
    // An executable script at `name` that appends its argument count, process
    // id and environment to $LAUNCH_OUT.
    fs::path program(const std::string& name) {
        const fs::path p = env.root() / "Korvan Apps" / name;
        testing::writeFile(p, "#!/bin/sh\n{ echo \"args=$#\"; echo \"pid=$$\"; env; echo launch-end; } >> \"$LAUNCH_OUT\"\n");
        // Mode 0755 makes the script executable so Launch can start the file itself, with no
        // interpreter named on the command line.
        chmod(p.c_str(), 0755);
        return p;
    }
    // Polls up to 200 times at 20 ms, about four seconds, counting finished records. A record
    // counts only once its trailing launch-end line is written, so a half-written environment dump
    // is not taken as done.
    std::string waitForOutput(std::size_t pids = 1) {
        for (int i = 0; i < 200; ++i) {
            const std::string text = testing::readFile(out);
            std::size_t n = 0;
            // Each search resumes one past the last hit, so n counts separate markers. The
            // surrounding newlines make the marker match only as a whole line, never inside an
            // environment value.
            for (auto pos = text.find("\nlaunch-end\n"); pos != std::string::npos; pos = text.find("\nlaunch-end\n", pos + 1)) ++n;
            if (n >= pids) return text;
            std::this_thread::sleep_for(20ms);
        }
        // On timeout it returns whatever is there, so the assertions report what the children
        // wrote instead of this helper failing.
        return testing::readFile(out);
    }
    testing::ScratchEnv env;
    std::unique_ptr<App> app;
    fs::path out;
};

TEST_F(LaunchTest, EmptyPath) {
    auto st = app->Launch("");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "no executable path provided");
}

TEST_F(LaunchTest, StartsExactlyThatFileWithTheFilteredEnvironment) {
    // Two of these names carry a WEBVIEW2_ prefix, one in upper case and one in mixed case, and
    // must not reach the child. A bare WEBVIEW2 and an unrelated name must pass through.
    env.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222");
    env.set("WebView2_User_Data_Folder", "/x");
    env.set("WEBVIEW2", "kept");
    env.set("VANTELO_LAUNCH_MARK", "kept too");
    // Spaces, an ampersand and a percent sign: nothing is expanded or run as a command.
    const fs::path p = program("a&b %PATH% $(touch pwned).sh");
    auto st = app->Launch(p.string());
    ASSERT_TRUE(st.ok()) << st.error().text();
    const std::string text = waitForOutput();
    // args=0 shows the whole path is passed as the program alone, with no arguments split off at
    // its spaces.
    EXPECT_THAT(text, StartsWith("args=0\n"));
    EXPECT_THAT(text, HasSubstr("\nWEBVIEW2=kept\n"));
    EXPECT_THAT(text, HasSubstr("\nVANTELO_LAUNCH_MARK=kept too\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("WEBVIEW2_")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("WebView2_")));
    // A pwned file would appear in the working directory or beside the script only if a shell had
    // run the $(touch pwned) part of the name.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(env.root() / "Korvan Apps" / "pwned"));
}

TEST_F(LaunchTest, TwiceStartsTwoProcesses) {
    const fs::path p = program("app");
    ASSERT_TRUE(app->Launch(p.string()).ok());
    ASSERT_TRUE(app->Launch(p.string()).ok());
    const std::string text = waitForOutput(2);
    const auto first = text.find("pid=");
    const auto second = text.find("pid=", first + 1);
    ASSERT_NE(second, std::string::npos);
    // Compares the two pid= lines in full. The same pid twice would mean one process had written
    // both records.
    EXPECT_NE(text.substr(first, text.find('\n', first) - first), text.substr(second, text.find('\n', second) - second));
}

TEST_F(LaunchTest, MissingFileIsReportedAtOnce) {
    const std::string host = (env.root() / "gone.exe").string();
    auto st = app->Launch(host);
    ASSERT_FALSE(st.ok());
    // Only the quoted path and the colon are checked, because the cause text after them is not
    // fixed by this test.
    EXPECT_THAT(st.error().text(), StartsWith("launching \"" + host + "\": "));

    // A Windows path: shown with its backslashes doubled.
    testing::quietWine();
    // With WINEPREFIX pointing at the shared prefix, a drive-letter path is accepted as input and
    // still fails because the file does not exist.
    env.set("WINEPREFIX", testing::sharedWinePrefix().string());
    auto win = app->Launch("C:\\Program Files\\Korvan\\Missing\\Missing.exe");
    ASSERT_FALSE(win.ok());
    EXPECT_THAT(win.error().text(), StartsWith("launching \"C:\\\\Program Files\\\\Korvan\\\\Missing\\\\Missing.exe\": "));
}

}  // namespace
}  // namespace vantelo::app
