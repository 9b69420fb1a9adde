/*
 * Tests the state module end to end. It checks where state.json lives, that Load falls back to
 * defaults for missing or damaged files, and that the legacy castaro file is read but never
 * written. It also covers the settings-version reset rules, the exact JSON text Save produces, how
 * the token is protected, temporary files left by Save, and that load-change-save cycles under
 * UpdateLock from threads in two processes lose nothing. Each test builds its expected paths from
 * the config folder of its own ScratchEnv.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "state/state.h"
#include "support/scratch_env.h"

namespace vantelo::state {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class StateTest : public ::testing::Test {
protected:
    // The current file sits under Korvan/vantelo and the legacy one under Korvan/castaro, both in
    // the config folder.
    fs::path current() const { return env.configDir() / "Korvan" / "vantelo" / "state.json"; }
    fs::path legacy() const { return env.configDir() / "Korvan" / "castaro" / "state.json"; }
    testing::ScratchEnv env;
};

// These are the values a fresh State must hold: Installed and SeenNewsIDs present but empty, three
// of the four flags on, settings version 1, no channel preferences and no account.
void expectDefaults(const State& s) {
    EXPECT_TRUE(s.Installed && s.Installed->empty());
    EXPECT_TRUE(s.SeenNewsIDs && s.SeenNewsIDs->empty());
    EXPECT_TRUE(s.Settings.NewsPanelAlways);
    EXPECT_TRUE(s.Settings.TrayEnabled);
    EXPECT_TRUE(s.Settings.NotifyUpdates);
    EXPECT_FALSE(s.Settings.HighlightUpdates);
    EXPECT_EQ(s.Settings.SettingsVersion, 1);
    EXPECT_FALSE(s.Settings.ChannelPrefs.has_value());
    EXPECT_EQ(s.Auth.Email, "");
    EXPECT_EQ(s.Auth.Token, "");
}

TEST_F(StateTest, PathsFollowTheConfigFolderAndFailWithoutOne) {
    EXPECT_EQ(*statePath(), current());
    EXPECT_EQ(*legacyStatePath(), legacy());
    // With both variables unset there is no config folder. The path lookups fail and Load still
    // succeeds with defaults, but Save has nowhere to write.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(statePath().ok());
    EXPECT_FALSE(legacyStatePath().ok());
    auto s = Load();  // no folder at all: the defaults
    ASSERT_TRUE(s.ok());
    expectDefaults(*s);
    EXPECT_FALSE(Save(State::defaults()).ok());
}

TEST_F(StateTest, MissingFilesGiveDefaultsAndLegacyIsReadNotWritten) {
    auto s = Load();
    ASSERT_TRUE(s.ok());
    expectDefaults(*s);

    // The legacy file has settings version 1, omits news_always_panel and holds the token in plain
    // text.
    const std::string legacyText = R"({"installed": {"a": {"product_id": "a", "version": "1.0",
        "installed_at": "2024-01-02T03:04:05+02:00"}}, "settings": {"settings_version": 1, "highlight_updates": true},
        "seen_news_ids": [3, 1], "auth": {"email": "old@example.com", "token": "plain-token"}})";
    writeFile(legacy(), legacyText);
    s = Load();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->Installed->at("a").Version, "1.0");
    EXPECT_EQ(s->Installed->at("a").InstalledAt.format(), "2024-01-02T03:04:05+02:00");
    EXPECT_TRUE(s->Settings.HighlightUpdates);
    EXPECT_FALSE(s->Settings.NewsPanelAlways);  // stored records are used as they are
    EXPECT_EQ(*s->SeenNewsIDs, (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(s->Auth.Token, "plain-token");  // an older file's plain token signs in

    // Save writes only the current path, so the legacy file must stay byte for byte the same.
    ASSERT_TRUE(Save(*s).ok());
    EXPECT_EQ(readFile(legacy()), legacyText);
    const std::string written = readFile(current());
    EXPECT_EQ(written.find("plain-token"), std::string::npos);  // only protected from now on
    // The plain token field is written empty and the value moves to token_protected, from which
    // Load recovers it below.
    EXPECT_NE(written.find("\"token\": \"\""), std::string::npos);
    EXPECT_NE(written.find("\"token_protected\": \""), std::string::npos);
    auto again = Load();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->Auth.Token, "plain-token");
}

TEST_F(StateTest, DamagedCurrentFileGivesDefaultsEvenWithLegacy) {
    writeFile(legacy(), R"({"settings": {"settings_version": 1}, "auth": {"email": "legacy@example.com"}})");
    // The damaged cases are empty text, text that is not JSON, installed given as an array, a
    // number in place of a boolean, and an unparseable timestamp. Each gives defaults, including
    // an empty e-mail, so the legacy file is not consulted once a current file exists.
    for (const char* damaged : {"", "not json", "{\"installed\": []}", "{\"settings\": {\"tray_enabled\": 1}}",
                                "{\"installed\": {\"a\": {\"installed_at\": \"yesterday\"}}}"}) {
        writeFile(current(), damaged);
        auto s = Load();
        ASSERT_TRUE(s.ok()) << damaged;
        expectDefaults(*s);
    }
}

TEST_F(StateTest, UnreadableCurrentFileIsAnError) {
    // A directory where the file should be cannot be read as a file, and the error text must name
    // that path.
    fs::create_directories(current());  // a folder in the file's place
    auto s = Load();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().text().find(current().string()), std::string::npos);
}

TEST_F(StateTest, SettingsVersionRules) {
    struct Case {
        const char* settings;
        bool reset;
        bool prefs;
    } cases[] = {
        {R"({"settings_version": 0, "highlight_updates": true, "channel_prefs": {"x": "beta"}})", true, false},
        {R"({"highlight_updates": true, "channel_prefs": {"x": "beta"}})", true, false},
        {R"({"settings_version": 2, "highlight_updates": true, "channel_prefs": {"x": "beta"}})", false, true},
        {R"({"settings_version": 1, "highlight_updates": true})", false, false},
    };
    for (const auto& c : cases) {
        // Every settings case is wrapped in a file that also holds one product, one seen news id
        // and an account, so the effect of a reset on those can be checked.
        writeFile(current(), std::string(R"({"installed": {"p": {"product_id": "p", "version": "2"}}, "settings": )") +
                                 c.settings + R"(, "seen_news_ids": [7], "auth": {"email": "e@example.com", "token": "t"}})");
        auto s = Load();
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s->Settings.HighlightUpdates, !c.reset) << c.settings;
        // Whatever was stored, the loaded version is at least 1.
        EXPECT_EQ(s->Settings.SettingsVersion >= 1, true);
        EXPECT_EQ(s->Settings.ChannelPrefs.has_value(), c.prefs) << c.settings;
        // Installed products, seen news and the account survive a reset.
        EXPECT_EQ(s->Installed->count("p"), 1u);
        EXPECT_EQ(*s->SeenNewsIDs, std::vector<std::int64_t>{7});
        EXPECT_EQ(s->Auth.Email, "e@example.com");
        EXPECT_EQ(s->Auth.Token, "t");
    }
}

TEST_F(StateTest, ExactTextForm) {
    State s = State::defaults();
    // The .250 fraction is expected back as .25 in the text below, so trailing zeros of a fraction
    // are dropped on writing.
    s.Installed->emplace("b:beta", InstalledProduct{"b:beta", "2.0-beta", *Timestamp::parse("2025-03-05T10:00:00.250+01:00")});
    s.Installed->emplace("a", InstalledProduct{"a", "<1&2>", *Timestamp::parse("2025-03-05T09:00:00Z")});
    s.Settings.ChannelPrefs = std::map<std::string, std::string>{{"b", "beta"}};
    // The ids are written in the order given, 5 then 2, not sorted.
    s.SeenNewsIDs = {5, 2};
    // Token stays empty, so the expected text has no token_protected field.
    s.Auth.Email = "me@example.com";
    ASSERT_TRUE(Save(s).ok());
    const std::string text = readFile(current());
    const std::string head = R"({
  "installed": {
    "a": {
      "product_id": "a",
      "version": "\u003c1\u00262\u003e",
      "installed_at": "2025-03-05T09:00:00Z"
    },
    "b:beta": {
      "product_id": "b:beta",
      "version": "2.0-beta",
      "installed_at": "2025-03-05T10:00:00.25+01:00"
    }
  },
  "settings": {
    "news_always_panel": true,
    "tray_enabled": true,
    "notify_updates": true,
    "highlight_updates": false,
    "settings_version": 1,
    "channel_prefs": {
      "b": "beta"
    }
  },
  "seen_news_ids": [
    5,
    2
  ],
  "auth": {
    "email": "me@example.com",
    "token": ""
  }
})";
    EXPECT_EQ(text, head);

    // An empty preference map is not written, and reads back as none.
    s.Settings.ChannelPrefs = std::map<std::string, std::string>{};
    ASSERT_TRUE(Save(s).ok());
    EXPECT_EQ(readFile(current()).find("channel_prefs"), std::string::npos);
    EXPECT_FALSE(Load()->Settings.ChannelPrefs.has_value());
}

TEST_F(StateTest, ProtectedTokenOnlyOpensForThisUserAndMachine) {
    State s = State::defaults();
    s.Auth = {"me@example.com", "secret-token-value"};
    ASSERT_TRUE(Save(s).ok());
    // The plain value must not appear anywhere in the saved text.
    EXPECT_EQ(readFile(current()).find("secret-token-value"), std::string::npos);
    EXPECT_EQ(Load()->Auth.Token, "secret-token-value");

    // Another user's key (as when the file is copied elsewhere): signed out, e-mail kept.
    const auto keyFile = env.dataDir() / "Korvan" / "vantelo" / "user.key";
    ASSERT_TRUE(fs::exists(keyFile));
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Overwriting the key with 32 other bytes means the stored token can no longer be opened with
    // it.
    writeFile(keyFile, std::string(32, 'k'));
    auto copied = Load();
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(copied->Auth.Token, "");
    EXPECT_EQ(copied->Auth.Email, "me@example.com");

    // Garbage under token_protected reads the same way.
    writeFile(current(), R"({"settings": {"settings_version": 1}, "auth": {"email": "x", "token": "plain", "token_protected": "!!"}})");
    EXPECT_EQ(Load()->Auth.Token, "");
}

TEST_F(StateTest, SaveLeavesNoTemporaryFilesAndLeftoversAreIgnored) {
    ASSERT_TRUE(Save(State::defaults()).ok());
    // A leftover file matching the temporary-name prefix must not be read: it turns the tray off,
    // yet Load still reports it on.
    writeFile(current().parent_path() / "state-leftover.json", "{\"settings\": {\"settings_version\": 1, \"tray_enabled\": false}}");
    EXPECT_TRUE(Load()->Settings.TrayEnabled);

    // A rename that cannot replace the target fails and removes its temporary file.
    fs::remove(current());
    // A non-empty directory in the file's place makes the final rename fail.
    fs::create_directories(current() / "blocker");
    EXPECT_FALSE(Save(State::defaults()).ok());
    int temps = 0;
    for (const auto& e : fs::directory_iterator(current().parent_path())) {
        const auto name = e.path().filename().string();
        // Names starting with "state-" count as temporary files, apart from the planted leftover.
        if (name.rfind("state-", 0) == 0 && name != "state-leftover.json") ++temps;
    }
    EXPECT_EQ(temps, 0);
}

// Eight threads in two processes each add their own products through whole
// load-change-save cycles; none may lose another's change.
TEST_F(StateTest, ConcurrentCyclesAcrossThreadsAndProcessesLoseNothing) {
    // Two processes with 4 threads each, 25 cycles per thread, must leave 2 × 4 × 25 = 200
    // products.
    constexpr int kThreadsPerProcess = 4;
    constexpr int kCycles = 25;
    auto work = [](const std::string& who) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreadsPerProcess; ++t) {
            threads.emplace_back([t, who] {
                for (int i = 0; i < kCycles; ++i) {
                    // The lock is held across both Load and Save, so no other thread or process
                    // can save between this cycle's read and write.
                    UpdateLock lock;
                    auto s = Load();
                    // abort rather than an assertion, because a failure inside a thread or in the
                    // child must end its process; in the child it shows up as an abnormal exit
                    // status.
                    if (!s) std::abort();
                    // Ids such as "child-2-17" are unique across both processes, so every emplace
                    // adds a new entry.
                    const std::string id = who + "-" + std::to_string(t) + "-" + std::to_string(i);
                    s->Installed->emplace(id, InstalledProduct{id, "1", Timestamp::nowLocal()});
                    if (!Save(*s)) std::abort();
                }
            });
        }
        for (auto& th : threads) th.join();
    };
    // Both processes start from the same saved defaults with no products.
    ASSERT_TRUE(Save(State::defaults()).ok());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work("child");
        // _exit ends the child without running exit handlers or going back into the test
        // framework.
        _exit(0);
    }
    work("parent");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Only a normal exit with status 0 shows that all of the child's cycles succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto s = Load();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->Installed->size(), static_cast<std::size_t>(2 * kThreadsPerProcess * kCycles));
}

}  // namespace
}  // namespace vantelo::state
