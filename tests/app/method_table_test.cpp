/*
 * Tests MethodTable, which binds C++ callables by name and calls them with a JSON argument array.
 * Each argument is converted to its parameter type, and the return value is converted back to
 * JSON. The tests cover four return shapes: a plain value, a Result, a Status and void. They also
 * cover the error texts given before a method runs, the full sorted list of names bindMethods
 * registers on an App, and the --tray switch read by startHidden.
 */
#include <gtest/gtest.h>

#include "app/bindings.h"
#include "app/method_table.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

// Dereferences the first parsed value without a check, so every literal passed here must be valid
// JSON.
json::Value args(std::string_view text) { return *json::parseFirst(text); }

TEST(MethodTable, DecodesArgumentsAndEncodesResults) {
    MethodTable t;
    int calls = 0;
    // Wrapping the lambda in std::function gives bind a concrete signature through class template
    // argument deduction.
    t.bind("Add", std::function([&](std::int64_t a, std::int64_t b) {
               ++calls;
               return a + b;
           }));
    t.bind("Join", std::function([&](const std::vector<std::string>& parts) -> Result<std::string> {
               if (parts.empty()) return Error("nothing to join");
               std::string out;
               for (const auto& p : parts) out += p;
               return out;
           }));
    t.bind("Nothing", std::function([&] { return Status{}; }));
    t.bind("Fire", std::function([&](const std::string&) { ++calls; }));

    auto sum = t.call("Add", args("[2, 40]"));
    ASSERT_TRUE(sum.ok());
    EXPECT_EQ(json::write(**sum), "42");
    EXPECT_EQ(json::write(**t.call("Join", args(R"([["a", "<b>"]])"))), "\"a\\u003cb\\u003e\"");
    EXPECT_EQ(t.call("Join", args("[[]]")).error().text(), "nothing to join");
    auto none = t.call("Nothing", args("[]"));
    ASSERT_TRUE(none.ok());
    // A Status or void return gives an ok result that holds no JSON value at all, which is
    // distinct from a JSON null.
    EXPECT_FALSE(none->has_value());  // no value, not null
    EXPECT_FALSE(t.call("Fire", args("[\"x\"]"))->has_value());
    // The total is 2: one from Add and one from Fire. Join and Nothing never touch the counter.
    EXPECT_EQ(calls, 2);
}

TEST(MethodTable, RejectsBadCallsWithoutRunningTheMethod) {
    MethodTable t;
    int calls = 0;
    t.bind("Add", std::function([&](std::int64_t a, std::int64_t b) {
               ++calls;
               return a + b;
           }));
    // Errors name the method and, for type faults, the one-based argument position. A JSON object
    // counts as zero arguments, and a fractional number is refused as an integer.
    struct Case {
        std::string name, args, want;
    } cases[] = {
        {"Add", "[1]", "Add: expected 2 arguments, got 1"},
        {"Add", "[1, 2, 3]", "Add: expected 2 arguments, got 3"},
        {"Add", "{}", "Add: expected 2 arguments, got 0"},
        {"Add", R"([1, "2"])", "Add: argument 2: cannot read string as integer"},
        {"Add", "[1.5, 2]", "Add: argument 1: cannot read number 1.5 as integer"},
        {"Missing", "[]", "unknown method \"Missing\""},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.name, args(c.args));
        ASSERT_FALSE(r.ok()) << c.args;
        EXPECT_EQ(r.error().text(), c.want);
    }
    // Zero calls shows that every check runs before the bound function is invoked.
    EXPECT_EQ(calls, 0);
}

TEST(MethodTable, BindsTheTwentyOneMethods) {
    testing::ScratchEnv env;
    App app(AppOptions{.serviceBaseURL = "http://127.0.0.1:9/", .startBackgroundTasks = false});
    // names() is compared against an alphabetical list, so the table reports its names sorted.
    const auto names = bindMethods(app).names();
    const std::vector<std::string> want = {
        "CancelInstall", "GetAuthState", "GetCatalog", "GetChannelPrefs", "GetInstalledProducts", "GetNews",
        "GetReleaseHistory", "GetServerURL", "GetSettings", "Install", "Launch", "Login", "Logout", "MarkNewsSeen",
        "OpenRegistration", "OpenURL", "ReactToNews", "RecordNewsView", "RefreshAuthToken", "SaveSettings",
        "SetChannelPref"};
    EXPECT_EQ(names, want);
    // App drops the trailing slash of the configured base URL when it stores it.
    EXPECT_EQ(app.serviceBaseURL(), "http://127.0.0.1:9");  // no trailing "/"
}

TEST(TrayArgument, OnlyTheExactWordHides) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    } cases[] = {
        {{"--tray"}, true},
        {{"--other", "x", "--tray"}, true},
        {{}, false},
        {{"--TRAY"}, false},
        {{"-tray"}, false},
        {{"--tray=1"}, false},
        {{"--tray "}, false},
    };
    // Only an argument exactly equal to --tray, at any position, hides the window. A different
    // case, a single dash, an attached value or a trailing space all fail to match.
    for (const auto& c : cases) EXPECT_EQ(startHidden(c.args), c.hidden) << ::testing::PrintToString(c.args);
    EXPECT_EQ(version(), "2.1.0");
}

}  // namespace
}  // namespace vantelo::app
