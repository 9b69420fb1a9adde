// Install and CancelInstall end to end on this machine: real downloads from a
// loopback server, the signed demo installers, the real signature checks, and
// the installers run in a shared Wine prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/install.h"
#include "platform/notifier.h"
#include "state/state.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"
#include "support/wine_prefix.h"
#include "vantelo/build_config.h"

namespace vantelo::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Keeps only "install:progress" events, storing each one's first argument. Waiters on cv are woken
// after each event.
class EventHost final : public ShellHost {
public:
    void emitEvent(const std::string& name, const json::Value& args) override {
        std::function<void(const json::Value&)> hook;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (name != "install:progress") return;
            events.push_back(args.at(0));
            hook = onEvent;
        }
        cv.notify_all();
        // The hook runs after mu is released, so a hook that calls back into the app
        // (CancelInstall) does not run while the event list is locked.
        if (hook) hook(args.at(0));
    }
    void openURL(const std::string&) override {}
    // Records when the app asked to quit, so the self-update test can check how long it took.
    void quit() override {
        std::lock_guard<std::mutex> lock(mu);
        quitAt = std::chrono::steady_clock::now();
        quitCalled = true;
    }
    // "phase" or "phase downloaded/total" or "phase: error" per event.
    std::vector<std::string> summary() {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        for (const auto& e : events) {
            std::string s = e["phase"].get<std::string>();
            // Byte counts are added for the downloading phase only.
            if (s == "downloading") s += " " + std::to_string(e["downloaded"].get<long>()) + "/" + std::to_string(e["total"].get<long>());
            if (e.contains("error")) s += ": " + e["error"].get<std::string>();
            out.push_back(s);
        }
        return out;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<json::Value> events;
    std::function<void(const json::Value&)> onEvent;
    bool quitCalled = false;
    std::chrono::steady_clock::time_point quitAt;
};

// Keeps each posted notification as "title|text", so tests can compare whole messages.
class RecordingNotifier final : public platform::Notifier {
public:
    Status registerApp(const std::string&) override { return {}; }
    Status post(const std::string& title, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mu);
        posts.push_back(title + "|" + text);
        return {};
    }
    std::mutex mu;
    std::vector<std::string> posts;
};

// Reads one demo installer built into the binary directory. SetUp treats an empty result as the
// file missing.
std::string demoFile(const std::string& name) {
    return testing::readFile(fs::path(std::string(build::kBinaryDir)) / "demo" / "files" / name);
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::quietWine();
        // All tests run installers in one shared prefix, so the installed programs persist between
        // tests.
        env.set("WINEPREFIX", testing::sharedWinePrefix().string());
        for (const char* f : {"korvan-sketch-setup-1.2.0.exe", "korvan-sketch-setup-1.2.0-otherpublisher.exe",
                              "korvan-sketch-setup-1.2.0-unsigned.exe", "vantelo-setup-2.1.1.exe"}) {
            files[f] = demoFile(f);
            ASSERT_FALSE(files[f].empty()) << f << " missing: build the vantelo_demo target";
        }
        auto& s = srv.server();
        s.Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = files.find(req.matches[1]);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The signed setup program under a name without an extension.
        s.Get("/noext", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(files["korvan-sketch-setup-1.2.0.exe"], "application/octet-stream");
        });
        s.Get("/stall.exe", [this](const httplib::Request&, httplib::Response& res) {
            // 10,000,000 bytes are declared, but only one 64 KiB block is sent. The next call then
            // waits up to 250 × 20 ms = 5 s, or until the client goes away or the test stops, and
            // ends the response early. This keeps a download in progress long enough to be
            // cancelled.
            res.set_content_provider(10000000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) {
                    for (int i = 0; i < 250 && sink.is_writable() && !stop; ++i) std::this_thread::sleep_for(20ms);
                    return false;
                }
                std::string block(64 * 1024, 'x');
                sink.write(block.data(), block.size());
                return true;
            });
        });
        s.Post("/api/v1/report-install", [this](const httplib::Request& req, httplib::Response& res) {
            // host.mu also guards reports, so tests reading it lock the same mutex.
            std::lock_guard<std::mutex> lock(host.mu);
            reports.push_back(req.body);
            res.status = 204;
        });
        srv.start();
        AppOptions o;
        o.serviceBaseURL = srv.url();
        o.notifier = notifier;
        o.startBackgroundTasks = false;
        app = std::make_unique<App>(o);
        // Startup hands the app the host that receives its progress events and quit request.
        app->startup(ShellContext{Context::background(), &host});
    }
    // Setting stop lets a stalled /stall.exe response end before the server goes.
    void TearDown() override { stop = true; }

    std::string url(const std::string& file) { return srv.url() + "/files/" + file; }
    // No launcher file left in the temporary folder (Wine keeps folders of its own there).
    bool tempEmpty() {
        std::string names;
        for (const auto& e : fs::directory_iterator(env.tempDir())) {
            // Only names starting with "vantelo-" count as left behind.
            if (e.path().filename().string().rfind("vantelo-", 0) == 0) names += e.path().filename().string() + " ";
        }
        if (!names.empty()) std::cerr << "left in the temporary folder: " << names << "\n";
        return names.empty();
    }
    bool noneInstalled() {
        const auto s = loadState();
        // An absent map and an empty one both count as nothing installed.
        return !s.Installed || s.Installed->empty();
    }
    state::State loadState() {
        auto s = state::Load();
        EXPECT_TRUE(s.ok());
        return s.ok() ? *s : state::State{};
    }

    testing::ScratchEnv env;
    testing::LoopbackServer srv;
    std::map<std::string, std::string> files;
    EventHost host;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::vector<std::string> reports;
    std::atomic<bool> stop{false};
    // app is declared last, so it is destroyed first, before the server and host it uses.
    std::unique_ptr<App> app;
};

TEST_F(InstallTest, SuccessfulInstallEventsRecordNotificationReport) {
    {
        // The lock is held across load, change and save, then released before Install runs.
        state::UpdateLock lock;
        auto s = loadState();
        s.Auth = {"user@example.com", "token-1"};
        ASSERT_TRUE(state::Save(s).ok());
    }
    const auto size = static_cast<long>(files["korvan-sketch-setup-1.2.0.exe"].size());
    // A cancel once the installer runs changes nothing.
    host.onEvent = [this](const json::Value& e) {
        if (e["phase"] == "installing") app->CancelInstall();
    };
    auto st = app->Install("sketch", "Korvan Sketch", "1.2.0", url("korvan-sketch-setup-1.2.0.exe"), {});
    ASSERT_TRUE(st.ok()) << st.error().text();
    const std::string final = "downloading " + std::to_string(size) + "/" + std::to_string(size);
    // Progress starts with an empty 0/0 event before any byte arrives and ends with downloaded
    // equal to the file's size. Then come installing and done.
    EXPECT_EQ(host.summary(), (std::vector<std::string>{"downloading 0/0", final, "installing", "done"}));
    {
        std::lock_guard<std::mutex> lock(host.mu);
        EXPECT_EQ(json::write(host.events[0]), R"({"product_id":"sketch","phase":"downloading","downloaded":0,"total":0})");
    }
    auto s = loadState();
    ASSERT_TRUE(s.Installed && s.Installed->count("sketch"));
    EXPECT_EQ(s.Installed->at("sketch").Version, "1.2.0");
    EXPECT_FALSE(s.Installed->at("sketch").InstalledAt.isZero());
    // The notification title is the app's name, and the text names the product and version.
    EXPECT_EQ(notifier->posts, (std::vector<std::string>{"Vantelo|Korvan Sketch 1.2.0 installed successfully."}));
    EXPECT_TRUE(tempEmpty());
    // The installed program is there, in the Windows system.
    EXPECT_TRUE(fs::exists(testing::sharedWinePrefix() / "drive_c/Program Files/Korvan/Sketch/Sketch.exe"));
    // The report goes out in the background.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> lock(host.mu);
            if (!reports.empty()) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::lock_guard<std::mutex> lock(host.mu);
    EXPECT_EQ(reports, (std::vector<std::string>{R"({"channel":"stable","product_id":"sketch","version":"1.2.0"})"}));
}

TEST_F(InstallTest, BetaIdEmptyNameAndReinstallReplacesTheRecord) {
    ASSERT_TRUE(app->Install("sketch:beta", "", "1.2.0", url("korvan-sketch-setup-1.2.0.exe"), {}).ok());
    const auto first = loadState().Installed->at("sketch:beta").InstalledAt;
    // The pause makes the second install's time strictly later than the first's.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(app->Install("sketch:beta", "", "1.2.1", url("korvan-sketch-setup-1.2.0.exe"), {}).ok());
    const auto s = loadState();
    // A second install under the same id replaces the record instead of adding one.
    EXPECT_EQ(s.Installed->size(), 1u);
    EXPECT_EQ(s.Installed->at("sketch:beta").ProductID, "sketch:beta");
    EXPECT_EQ(s.Installed->at("sketch:beta").Version, "1.2.1");
    EXPECT_TRUE(first < s.Installed->at("sketch:beta").InstalledAt);
    // With an empty display name, the notification falls back to the product id.
    EXPECT_EQ(notifier->posts.back(), "Vantelo|sketch:beta 1.2.1 installed successfully.");
    for (const auto& e : host.events) EXPECT_EQ(e["product_id"], "sketch:beta");
}

TEST_F(InstallTest, FailureTable) {
    struct Case {
        std::string id, url;
        std::vector<std::string> args;
        std::string event;  // the "error" event's text begins so
        std::string error;  // Install's error begins so
    };
    // An unsigned installer fails already as a download. A wrong signer reports a different
    // message for the launcher's own id than for other products. /EXITCODE=1603 makes the demo
    // installer exit with that code. A download without an extension is saved as ".download" and
    // refused.
    const std::vector<Case> cases = {
        {"sketch", url("missing.exe"), {}, "server returned 404", "download failed: server returned 404"},
        {"sketch", url("korvan-sketch-setup-1.2.0-unsigned.exe"), {}, "signature verification failed: ",
         "download failed: signature verification failed: "},
        {"sketch", url("korvan-sketch-setup-1.2.0-otherpublisher.exe"), {},
         "signature verification failed: unexpected signer \"Other Demo Publisher Ltd\"",
         "installer signature check failed: unexpected signer \"Other Demo Publisher Ltd\""},
        {"castaro", url("korvan-sketch-setup-1.2.0-otherpublisher.exe"), {},
         "signature verification failed: unexpected signer", "self-updater signature check failed: unexpected signer"},
        {"sketch", url("korvan-sketch-setup-1.2.0.exe"), {"/EXITCODE=1603"}, "installer exited with code 1603",
         "install failed: installer exited with code 1603"},
        {"sketch", srv.url() + "/noext", {}, "unsupported installer type: .download",
         "install failed: unsupported installer type: .download"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(host.mu);
            // Events are cleared so that summary() shows only the current case's events.
            host.events.clear();
        }
        auto st = app->Install(c.id, "Korvan Sketch", "1.2.0", c.url, c.args);
        ASSERT_FALSE(st.ok()) << c.url;
        EXPECT_THAT(st.error().text(), StartsWith(c.error));
        auto events = host.summary();
        ASSERT_FALSE(events.empty());
        EXPECT_THAT(events.back(), StartsWith("error: " + c.event)) << c.url;
        // Each failure must remove its download from the temporary folder.
        EXPECT_TRUE(tempEmpty()) << c.url;
    }
    EXPECT_TRUE(notifier->posts.empty());
    EXPECT_TRUE(noneInstalled());
}

TEST_F(InstallTest, StateFailuresAfterTheInstallerSendNoEvent) {
    auto path = state::statePath();
    ASSERT_TRUE(path.ok());
    // The installer has already run when the state load fails. The last event stays "installing",
    // with no error or done event after it.
    fs::create_directories(*path);  // a folder where the file should be: unreadable
    auto st = app->Install("sketch", "Korvan Sketch", "1.2.0", url("korvan-sketch-setup-1.2.0.exe"), {});
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().text(), StartsWith("loading state post-install: "));
    EXPECT_EQ(host.summary().back(), "installing");
    EXPECT_TRUE(tempEmpty());
}

TEST_F(InstallTest, CancelDuringDownload) {
    host.onEvent = [this](const json::Value& e) {
        if (e["phase"] == "downloading" && e["downloaded"] == 0) {
            // The cancel comes from another thread once the partial download appears in the
            // temporary folder, or after about 2 s.
            std::thread([this] {
                // Once the partial download exists.
                for (int i = 0; i < 200 && tempEmpty(); ++i) std::this_thread::sleep_for(10ms);
                app->CancelInstall();
            }).detach();
        }
    };
    auto st = app->Install("sketch", "Korvan Sketch", "1.2.0", srv.url() + "/stall.exe", {});
    ASSERT_FALSE(st.ok());
    // Cancelling ends in a "cancelled" event rather than an error event, and the partial file is
    // removed.
    EXPECT_EQ(st.error().text(), "download cancelled");
    const auto events = host.summary();
    EXPECT_EQ(events.front(), "downloading 0/0");
    EXPECT_EQ(events.back(), "cancelled");
    for (const auto& e : events) EXPECT_THAT(e, ::testing::Not(StartsWith("error")));
    EXPECT_TRUE(tempEmpty());
    // No install running: a cancel does nothing.
    app->CancelInstall();
}

TEST_F(InstallTest, SecondInstallWhilePendingIsRefused) {
    std::thread first([this] { (void)app->Install("sketch", "Korvan Sketch", "1.2.0", srv.url() + "/stall.exe", {}); });
    // This waits up to 2 s for the first install's first event, so it is known to be pending.
    for (int i = 0; i < 200 && host.summary().empty(); ++i) std::this_thread::sleep_for(10ms);
    auto second = app->Install("tiles", "Korvan Tiles", "0.9.0", url("korvan-sketch-setup-1.2.0.exe"), {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "another install is in progress; wait for it to finish");
    app->CancelInstall();  // still reaches the first
    first.join();
    EXPECT_EQ(host.summary().back(), "cancelled");
    // Only the first install emitted events; the refused one sent none.
    for (const auto& e : host.events) EXPECT_EQ(e["product_id"], "sketch");
}

TEST_F(InstallTest, SelfUpdateStartsTheUpdaterAndQuits) {
    const fs::path installed = testing::sharedWinePrefix() / "drive_c/Program Files/Korvan/Vantelo";
    fs::remove_all(installed);
    const auto start = std::chrono::steady_clock::now();
    // The launcher's own product on the stable channel is handled as a self-update: the downloaded
    // updater is started and the app quits.
    auto st = app->Install("castaro", "Vantelo", "2.1.1", url("vantelo-setup-2.1.1.exe"), {"/IGNORED"});
    ASSERT_TRUE(st.ok()) << st.error().text();
    ASSERT_TRUE(host.quitCalled);
    // Quit comes at least 2 s after Install began.
    EXPECT_GE(host.quitAt - start, 2s);
    const auto events = host.summary();
    // There is no done event: two downloading events and then installing.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "installing");
    // The updater runs from its download, which stays; nothing is recorded.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(env.tempDir())) {
        if (e.path().filename().string().rfind("vantelo-", 0) == 0) left.push_back(e.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].extension(), ".exe");
    EXPECT_TRUE(noneInstalled());
    EXPECT_TRUE(notifier->posts.empty());
    // Let it finish before the scratch folder goes.
    for (int i = 0; i < 300 && !fs::exists(installed / "unins000.exe"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(installed / "Vantelo.exe"));
    std::this_thread::sleep_for(500ms);
}

TEST_F(InstallTest, OwnProductOnBetaTakesTheOrdinaryPath) {
    // The ":beta" id makes the same installer an ordinary install: a done event, no quit, and a
    // record under "castaro:beta".
    auto st = app->Install("castaro:beta", "Vantelo", "2.1.1", url("vantelo-setup-2.1.1.exe"), {});
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(host.summary().back(), "done");
    EXPECT_FALSE(host.quitCalled);
    EXPECT_TRUE(loadState().Installed->count("castaro:beta"));
}

}  // namespace
}  // namespace vantelo::app
