#pragma once
// Shared by the tests of the web-service calls (account, news, release history,
// install report): a recording shell, a quiet notifier, an App aimed at a
// loopback server, and the stored sign-in.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/shell_host.h"
#include "platform/notifier.h"
#include "state/state.h"
#include "support/loopback_server.h"

namespace vantelo::app::svctest {

class RecordingHost final : public ShellHost {
public:
    void emitEvent(const std::string&, const json::Value&) override {}
    void openURL(const std::string& url) override {
        std::lock_guard<std::mutex> lock(mu);
        opened.push_back(url);
    }
    void quit() override {}
    std::vector<std::string> openedURLs() {
        std::lock_guard<std::mutex> lock(mu);
        return opened;
    }

private:
    std::mutex mu;
    std::vector<std::string> opened;
};

class QuietNotifier final : public platform::Notifier {
public:
    Status registerApp(const std::string&) override { return {}; }
    Status post(const std::string&, const std::string&) override { return {}; }
};

// An App aimed at `baseURL`, started with `host` and `ctx`, background tasks off.
inline std::unique_ptr<App> makeApp(const std::string& baseURL, ShellHost* host = nullptr,
                                    Context ctx = Context::background()) {
    AppOptions o;
    o.serviceBaseURL = baseURL;
    o.startBackgroundTasks = false;
    o.notifier = std::make_shared<QuietNotifier>();
    auto app = std::make_unique<App>(std::move(o));
    app->startup(ShellContext{ctx, host});
    return app;
}

// Stores a sign-in (or, with an empty token, an e-mail alone).
inline void storeSignIn(const std::string& email, const std::string& token) {
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return;
    s->Auth.Email = email;
    s->Auth.Token = token;
    (void)state::Save(*s);
}

inline state::State loadState() {
    auto s = state::Load();
    return s ? *s : state::State::defaults();
}

// Makes the state file unreadable: a folder where the file should be.
inline void breakStateFile() {
    auto path = state::statePath();
    if (!path) return;
    std::filesystem::remove(*path);
    std::filesystem::create_directories(*path);
}

// A base URL where nothing listens: a port bound and released again.
inline std::string deadURL() {
    testing::LoopbackServer probe;
    probe.start();
    return probe.url();
}

// A one-shot gate a server handler waits on, so a test can act while a
// request is in flight.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // Called by the handler: tells the test it arrived, then waits to be let through.
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mu_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    bool waitArrived() {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    bool arrived_ = false;
};

}  // namespace vantelo::app::svctest
