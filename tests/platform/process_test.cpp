/*
 * Checks the process runner from outside. Arguments reach the child as separate words with no
 * shell expansion, and exit codes and merged output come back. A given environment replaces the
 * inherited one, start failures carry a kind or the system's text, a context deadline ends a wait,
 * and Windows program paths are recognised. The proc helper turns on output capture for each spec
 * it builds, so the tests can compare the output field. The children are ordinary host programs
 * found on the search path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Capture is on for every spec built here, so each result's output holds what the child printed.
ProcessSpec proc(std::string program, std::vector<std::string> args) {
    ProcessSpec s;
    s.program = std::move(program);
    s.args = std::move(args);
    s.captureOutput = true;
    return s;
}

TEST(Process, ArgumentsArriveWholeAndUninterpreted) {
    // printf repeats its format for each argument, so each argument shows in its own brackets.
    // $HOME, the semicolon, the pipe and the star come back literally, and the empty argument
    // comes back as [].
    auto r = runProcess(Context::background(), proc("printf", {"[%s]\\n", "two words", "$HOME", "a;b|c", "", "*"}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exitCode, 0u);
    EXPECT_EQ(r->output, "[two words]\n[$HOME]\n[a;b|c]\n[]\n[*]\n");
}

TEST(Process, ExitCodesOutputAndEnvironment) {
    // Standard error lands in the same output as standard output, in write order. A nonzero exit
    // is still an ok result, and only exitCode shows the failure.
    auto failed = runProcess(Context::background(), proc("sh", {"-c", "echo out; echo err >&2; exit 42"}));
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->exitCode, 42u);
    EXPECT_EQ(failed->output, "out\nerr\n");

    auto s = proc("env", {});
    // With an environment set, env prints only ONLY=this, so nothing from the test's own
    // environment reaches the child.
    s.environment = Environment{"ONLY=this"};
    auto env = runProcess(Context::background(), s);
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->output, "ONLY=this\n");
}

TEST(Process, MissingProgramFailsToStart) {
    // A bare name is looked up on the search path and reports NotFound. A path with a slash fails
    // with the system's own text instead.
    auto byName = startProcess(proc("vantelo-no-such-program", {}));
    ASSERT_FALSE(byName.ok());
    EXPECT_TRUE(byName.error().is(ErrorKind::NotFound));
    auto byPath = startProcess(proc("/nonexistent/program", {}));
    ASSERT_FALSE(byPath.ok());
    EXPECT_THAT(byPath.error().text(), HasSubstr("No such file"));
}

TEST(Process, CancelledWaitEndsTheRun) {
    // The deadline fires after 200ms while sleep would run 30s. The 5s bound shows that the run
    // ended rather than waiting out the child.
    auto [ctx, cancel] = withTimeout(Context::background(), 200ms);
    const auto start = std::chrono::steady_clock::now();
    auto r = runProcess(ctx, proc("sleep", {"30"}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A signal is reported as such.
    auto started = startProcess(proc("sleep", {"30"}));
    ASSERT_TRUE(started.ok());
    (*started)->kill();
    // After kill the child ends by a signal, and wait yields an error whose text names the signal
    // instead of an exit code.
    auto code = (*started)->wait(Context::background());
    ASSERT_FALSE(code.ok());
    EXPECT_THAT(code.error().text(), HasSubstr("signal: "));
}

TEST(Process, WindowsProgramDetection) {
    EXPECT_TRUE(isWindowsProgram("C:\\Program Files\\Korvan\\app.exe"));
    EXPECT_TRUE(isWindowsProgram("d:/x.exe"));
    EXPECT_FALSE(isWindowsProgram("/bin/sh"));
    // A path starting with / is not a Windows program even with an .exe suffix.
    EXPECT_FALSE(isWindowsProgram("/nonexistent.exe"));
    // A Windows path comes back unchanged as the argument form.
    EXPECT_EQ(windowsArgumentPath("C:\\x\\y.msi"), "C:\\x\\y.msi");
}

}  // namespace
}  // namespace vantelo::platform
