/*
 * Drives the settings-related methods through the table that bindMethods builds over an App, using
 * the same JSON-in, JSON-out path the shell uses. The fixture's call helper parses the argument
 * text and dispatches by name. It flattens the result into one string: the written JSON value,
 * "<no value>" for a void success, or "error: " followed by the error text. gtest builds a new
 * fixture for each test, so each test gets its own ScratchEnv. The tests pin down the first-start
 * defaults, how channel preferences and whole-record saves persist, and how each method reacts to
 * a state file that cannot be read.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bindings.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

namespace fs = std::filesystem;

class SettingsMethodsTest : public ::testing::Test {
protected:
    // Where the App is expected to persist its state under the scratch config directory; tests
    // read, replace or remove this file directly.
    fs::path stateFile() const { return env.configDir() / "Korvan" / "vantelo" / "state.json"; }
    std::string call(const std::string& name, std::string_view args) {
        // parseFirst's result is dereferenced without a check, so every argument string passed
        // here must be valid JSON.
        auto r = table.call(name, *json::parseFirst(args));
        if (!r.ok()) return "error: " + r.error().text();
        // A success without a value means the bound method returns nothing, which is distinct from
        // returning JSON null.
        return r->has_value() ? json::write(**r) : "<no value>";
    }
    // Declared before app and table, so the scratch environment is set up before App is built and
    // is destroyed after both.
    testing::ScratchEnv env;
    // Background tasks are off, so the App starts no threads of its own while these synchronous
    // calls run.
    App app{AppOptions{.serviceBaseURL = "http://127.0.0.1:9", .startBackgroundTasks = false}};
    MethodTable table = bindMethods(app);
};

// With no state file yet, readers return the default record at settings_version 1, no channel
// preferences and no installed products.
TEST_F(SettingsMethodsTest, FirstStartDefaults) {
    EXPECT_EQ(call("GetSettings", "[]"),
              R"({"news_always_panel":true,"tray_enabled":true,"notify_updates":true,"highlight_updates":false,"settings_version":1})");
    EXPECT_EQ(call("GetChannelPrefs", "[]"), "{}");
    EXPECT_EQ(call("GetInstalledProducts", "[]"), "[]");
}

TEST_F(SettingsMethodsTest, ChannelPreferences) {
    EXPECT_EQ(call("SetChannelPref", R"(["sketch", "beta"])"), "<no value>");
    EXPECT_EQ(call("SetChannelPref", R"(["tiles", "Stable"])"), "<no value>");  // stored as given
    EXPECT_EQ(call("GetChannelPrefs", "[]"), R"({"sketch":"beta","tiles":"Stable"})");
    EXPECT_EQ(call("SetChannelPref", R"(["sketch", "stable"])"), "<no value>");
    EXPECT_EQ(call("SetChannelPref", R"(["tiles", "stable"])"), "<no value>");
    // Setting a product back to "stable" removes its entry instead of storing it, so after both
    // resets the map is empty and the channel_prefs key disappears from the file altogether.
    EXPECT_EQ(call("GetChannelPrefs", "[]"), "{}");
    EXPECT_EQ(testing::readFile(stateFile()).find("channel_prefs"), std::string::npos);

    // "stable" for a product without an entry still writes the file, unchanged in content.
    const std::string before = testing::readFile(stateFile());
    // Removing the file first shows that the call really writes: the file must be recreated with
    // exactly the previous text.
    fs::remove(stateFile());
    EXPECT_EQ(call("SetChannelPref", R"(["other", "stable"])"), "<no value>");
    EXPECT_EQ(testing::readFile(stateFile()), before);
}

TEST_F(SettingsMethodsTest, SaveSettingsReplacesTheWholeRecord) {
    ASSERT_EQ(call("SetChannelPref", R"(["sketch", "beta"])"), "<no value>");
    // The saved record replaces the stored one outright; tray_enabled and notify_updates are
    // absent from the argument and come back false rather than keeping their defaults.
    EXPECT_EQ(call("SaveSettings", R"([{"news_always_panel": false, "highlight_updates": true, "settings_version": 1}])"),
              "<no value>");
    EXPECT_EQ(call("GetSettings", "[]"),
              R"({"news_always_panel":false,"tray_enabled":false,"notify_updates":false,"highlight_updates":true,"settings_version":1})");
    EXPECT_EQ(call("GetChannelPrefs", "[]"), "{}");  // left out: all preferences removed

    // A record without a version is saved as 0, so the next load starts from the defaults.
    EXPECT_EQ(call("SaveSettings", R"([{"highlight_updates": true, "channel_prefs": {"a": "beta"}}])"), "<no value>");
    // Checked in the raw file because GetSettings does not show the stored 0; the expected text
    // has a space after the colon, so the file is written indented.
    EXPECT_NE(testing::readFile(stateFile()).find("\"settings_version\": 0"), std::string::npos);
    EXPECT_EQ(call("GetSettings", "[]"),
              R"({"news_always_panel":true,"tray_enabled":true,"notify_updates":true,"highlight_updates":false,"settings_version":1})");
    EXPECT_EQ(call("GetChannelPrefs", "[]"), "{}");
    // settings_version must be a JSON integer; a quoted number is rejected, and the error names
    // the method, the argument position and the field.
    EXPECT_EQ(call("SaveSettings", R"([{"settings_version": "1"}])"),
              "error: SaveSettings: argument 1: field \"settings_version\": cannot read string as integer");
}

TEST_F(SettingsMethodsTest, UnreadableStateFile) {
    // A directory at the state path keeps the path present but makes it impossible to read as a
    // file.
    fs::create_directories(stateFile());
    // Readers fall back here (defaults, empty preferences), while the writers and
    // GetInstalledProducts report the read failure; rfind(prefix, 0) == 0 checks only the start of
    // each message.
    EXPECT_EQ(call("GetSettings", "[]").rfind("{\"news_always_panel\":true", 0), 0u);
    EXPECT_EQ(call("GetChannelPrefs", "[]"), "{}");
    EXPECT_EQ(call("SetChannelPref", R"(["a", "beta"])").rfind("error: loading state: read ", 0), 0u);
    EXPECT_EQ(call("SaveSettings", R"([{"settings_version": 1}])").rfind("error: loading state: ", 0), 0u);
    EXPECT_EQ(call("GetInstalledProducts", "[]").rfind("error: read ", 0), 0u);
}

TEST_F(SettingsMethodsTest, InstalledProductsOfBothChannels) {
    // Each channel has its own installed entry, with the beta one keyed by the product id plus
    // ":beta"; both must come back as separate products.
    testing::writeFile(stateFile(), R"({"installed": {
        "sketch": {"product_id": "sketch", "version": "1.2.0", "installed_at": "2025-03-05T10:00:00+01:00"},
        "sketch:beta": {"product_id": "sketch:beta", "version": "1.3.0", "installed_at": "2025-03-06T10:00:00Z"}},
        "settings": {"settings_version": 1}})");
    auto r = app.GetInstalledProducts();
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    std::set<std::string> ids;
    for (const auto& p : *r) ids.insert(p.ProductID);
    EXPECT_EQ(ids, (std::set<std::string>{"sketch", "sketch:beta"}));
    // installed_at keeps the offset it was stored with when written back out, rather than being
    // converted to UTC.
    EXPECT_NE(call("GetInstalledProducts", "[]").find(R"("installed_at":"2025-03-05T10:00:00+01:00")"), std::string::npos);
}

}  // namespace
}  // namespace vantelo::app
