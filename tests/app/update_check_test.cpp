// The background update check: its rhythm under a manual clock, the counting
// and notification rules over a sequence of checks, and a run against a local
// manifest server.
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/notifier.h"
#include "state/state.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

using namespace std::chrono_literals;
using TimePoint = UpdateCheckClock::TimePoint;

// A clock that stands still until the test moves it.
class ManualClock final : public UpdateCheckClock {
public:
    // now and sleepUntil share mu_ with the test-side helpers, so the test and the schedule thread
    // see one consistent time.
    TimePoint now() override {
        std::lock_guard<std::mutex> lock(mu_);
        return now_;
    }
    // Publishes the wake time in waitingFor_ and notifies, so awaitSleeper learns that the task
    // has parked; it then polls every 5 ms until advanceTo reaches the target or ctx ends,
    // returning false on cancellation.
    bool sleepUntil(const Context& ctx, TimePoint when) override {
        std::unique_lock<std::mutex> lock(mu_);
        waitingFor_ = when;
        cv_.notify_all();
        while (now_ < when) {
            if (ctx.done()) {
                waitingFor_.reset();
                return false;
            }
            // A timed wait is needed because cancelling the context does not signal cv_; only the
            // poll notices ctx.done().
            cv_.wait_for(lock, 5ms);
        }
        waitingFor_.reset();
        return true;
    }
    // Waits until the task sleeps; the time it sleeps until, from the start.
    std::chrono::seconds awaitSleeper() {
        std::unique_lock<std::mutex> lock(mu_);
        // Blocks until a sleeper has registered, then reports its target relative to kStart; for
        // example, a target of kStart plus 3600 s reads as 1h.
        cv_.wait(lock, [this] { return waitingFor_.has_value(); });
        return std::chrono::duration_cast<std::chrono::seconds>(*waitingFor_ - kStart);
    }
    void advanceTo(std::chrono::seconds sinceStart) {
        std::lock_guard<std::mutex> lock(mu_);
        now_ = kStart + sinceStart;
        // Clearing waitingFor_ makes the next awaitSleeper wait for the task's following sleep
        // instead of returning the one just released.
        waitingFor_.reset();
        cv_.notify_all();
    }

    // Every time in these tests is measured from kStart, and the clock starts there.
    static inline const TimePoint kStart = TimePoint{} + 1000h;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    TimePoint now_ = kStart;
    std::optional<TimePoint> waitingFor_;
};

class RecordingNotifier final : public platform::Notifier {
public:
    Status registerApp(const std::string&) override { return {}; }
    // Every attempt is recorded before fail is checked, so a failed post still appears in take().
    Status post(const std::string& title, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mu);
        posted.push_back(title + "|" + text);
        if (fail) return Error("posting notification: no service");
        return {};
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        // Draining under the lock means each assertion sees only what arrived since the previous
        // take.
        return std::exchange(posted, {});
    }
    std::mutex mu;
    std::vector<std::string> posted;
    bool fail = false;
};

class RecordingHost final : public ShellHost {
public:
    void emitEvent(const std::string& name, const json::Value& args) override {
        std::lock_guard<std::mutex> lock(mu);
        // Events are kept as the name followed by the written arguments, for example
        // "updates:available[2]" or "news:refresh[]".
        events.push_back(name + json::write(args));
        cv.notify_all();
    }
    void openURL(const std::string&) override {}
    void quit() override {}
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        return std::exchange(events, {});
    }
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mu);
        // Gives up after 20 s and returns false, so a missing event fails the test instead of
        // hanging it.
        return cv.wait_for(lock, 20s, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
};

json::Value view(const std::string& id, const std::string& channel, const std::string& status) {
    // A catalogue view with the id, the latest release's channel and the install status.
    return json::Value{{"id", id}, {"latest_channel", channel}, {"status", status}};
}

// `n` products with an update on "stable".
json::Value updates(int n) {
    json::Value views = json::Value::array();
    for (int i = 0; i < n; ++i) views.push_back(view("p" + std::to_string(i), "stable", "update_available"));
    // One up-to-date product is always appended, so the count must filter on status; updates(0)
    // still holds one view.
    views.push_back(view("current", "stable", "up_to_date"));
    return views;
}

TEST(UpdateCheckSchedule, FirstAfterThirtySecondsThenHourlyFromTheStart) {
    ManualClock clock;
    // The schedule runs until this context is cancelled.
    auto cancel = withCancel(Context::background());
    std::vector<std::chrono::seconds> ran;
    bool overrun = false;
    std::thread task([&] {
        runUpdateCheckSchedule(cancel.ctx, clock, [&] {
            const auto at = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - ManualClock::kStart);
            ran.push_back(at);
            // The check at two hours runs for 80 minutes, past the three-hour tick.
            if (at == 2h && !overrun) {
                overrun = true;
                clock.advanceTo(3h + 20min);
            }
        });
    });
    // The test and the task alternate: awaitSleeper reads where the task will next wake, and
    // advanceTo lets it run one check.
    EXPECT_EQ(clock.awaitSleeper(), 30s);
    clock.advanceTo(30s);
    EXPECT_EQ(clock.awaitSleeper(), 1h);  // counted from the start, not from the first check
    clock.advanceTo(1h);
    EXPECT_EQ(clock.awaitSleeper(), 2h);
    clock.advanceTo(2h);
    // The tick at three hours fell due during that check: one check at once
    // (3h20), then the rhythm again.
    EXPECT_EQ(clock.awaitSleeper(), 4h);
    // The task is parked on the 4h sleep; sleepUntil sees the cancelled context, returns false and
    // ends the schedule, so join returns.
    cancel.cancel();
    task.join();
    // Trace: checks run at 30s, 1h and 2h; the 2h check ends at 3h20, past the 3h tick, so one
    // catch-up check runs at 3h20 and the next sleep aims at 4h, not 4h20.
    EXPECT_EQ(ran, (std::vector<std::chrono::seconds>{30s, 1h, 2h, 3h + 20min}));
}

TEST(UpdateCheckSchedule, EndsWithTheContextBeforeTheFirstCheck) {
    ManualClock clock;
    auto cancel = withCancel(Context::background());
    int checks = 0;
    std::thread task([&] { runUpdateCheckSchedule(cancel.ctx, clock, [&] { ++checks; }); });
    // Waiting for the first sleep makes the cancellation land inside the 30-second wait, not
    // before the schedule has started.
    clock.awaitSleeper();
    cancel.cancel();
    task.join();
    EXPECT_EQ(checks, 0);
}

TEST(UpdateCheckCount, OnlyTheViewOnThePreferredChannelCounts) {
    // An id ending in ":beta" is the beta view of the product named before the suffix; "Beta"
    // alone is the stable view of a product with that name.
    const json::Value views = json::Value::array({
        view("both", "stable", "update_available"), view("both:beta", "beta", "update_available"),
        view("betaonly:beta", "beta", "update_available"),
        view("emptypref", "stable", "update_available"), view("emptypref:beta", "beta", "update_available"),
        view("fresh", "stable", "up_to_date"), view("missing", "stable", "not_installed"),
        view("Beta", "stable", "update_available"),  // shorter than ":beta" plus a name: taken whole
    });
    struct Case {
        std::map<std::string, std::string> prefs;
        int want;
    };
    // Worked case one: with no preferences, the stable update views of both, emptypref and Beta
    // count, giving 3; betaonly's beta view is skipped, and fresh and missing are not updates.
    const Case cases[] = {
        {{}, 3},                                            // both, emptypref, Beta on stable
        {{{"both", "beta"}}, 3},                            // both counted once, through its beta view
        {{{"betaonly", "beta"}}, 4},                        // a beta-only release counts only when preferred
        {{{"emptypref", ""}}, 3},                           // an empty preference means "stable"
        {{{"both", "Beta"}}, 2},                            // compared byte for byte
        {{{"both", "beta"}, {"betaonly", "beta"}, {"emptypref", "beta"}}, 4},
    };
    for (const auto& c : cases) {
        // Printing the preferences as JSON identifies which case failed.
        EXPECT_EQ(countPreferredUpdates(views, c.prefs), c.want) << json::write(json::toJson(c.prefs));
    }
}

class UpdateCheckRule : public ::testing::Test {
protected:
    // Rewrites the whole state file with defaults except the notification flag, which runOnce
    // reads back through loadState.
    void setNotify(bool on) {
        state::State s = state::State::defaults();
        s.Settings.NotifyUpdates = on;
        ASSERT_TRUE(state::Save(s).ok());
    }
    UpdateCheck makeCheck() {
        // catalogCalls shows whether the catalogue was asked for at all; notifier is a raw pointer
        // to the fixture's member, and the lambdas capture this, so each check lives inside the
        // fixture.
        return UpdateCheck(UpdateCheck::Deps{
            .loadState = [] { return state::Load(); },
            .catalog = [this]() -> Result<json::Value> {
                ++catalogCalls;
                if (catalogError) return Error("fetching catalog: manifest server returned 503");
                return catalog;
            },
            .emit = [this](const std::string& name, json::Value args) { host.emitEvent(name, args); },
            .notifier = &notifier,
        });
    }

    testing::ScratchEnv env;
    RecordingHost host;
    RecordingNotifier notifier;
    json::Value catalog = json::Value::array();
    bool catalogError = false;
    int catalogCalls = 0;
};

TEST_F(UpdateCheckRule, NotifiesWhenTheCountRisesAboveTheLastAnnouncement) {
    setNotify(true);
    UpdateCheck check = makeCheck();
    struct Step {
        int count;
        bool notify;
        std::vector<std::string> events;
        std::vector<std::string> posted;
    };
    // Title and text joined by "|", as RecordingNotifier stores them.
    const std::string kTwo = "Vantelo|2 updates available. Install via Vantelo.";
    // Rule traced: a post goes out only when notifications are on and the count exceeds the
    // reference, which then becomes the count; a lower count lowers the reference whatever the
    // setting. So 2 posts, 2 again does not, 3 posts, 1 lowers the reference to 1, and 2 posts
    // again; a count of 0 sends only news:refresh.
    const Step steps[] = {
        {2, true, {"updates:available[2]", "news:refresh[]"}, {kTwo}},
        {2, true, {"updates:available[2]", "news:refresh[]"}, {}},  // the same count: no repeat
        {3, true, {"updates:available[3]", "news:refresh[]"}, {"Vantelo|3 updates available. Install via Vantelo."}},
        {1, true, {"updates:available[1]", "news:refresh[]"}, {}},  // fewer: the reference becomes 1
        {2, true, {"updates:available[2]", "news:refresh[]"}, {kTwo}},
        {0, true, {"news:refresh[]"}, {}},
        {1, true, {"updates:available[1]", "news:refresh[]"}, {"Vantelo|1 update available. Install via Vantelo."}},
        // Notifications off: events as usual, the reference only follows the count down.
        {3, false, {"updates:available[3]", "news:refresh[]"}, {}},
        {2, false, {"updates:available[2]", "news:refresh[]"}, {}},
        // On again: 2 exceeds the reference 1, which the off period left as it was.
        {2, true, {"updates:available[2]", "news:refresh[]"}, {kTwo}},
        {5, false, {"updates:available[5]", "news:refresh[]"}, {}},
        {0, false, {"news:refresh[]"}, {}},
        {1, true, {"updates:available[1]", "news:refresh[]"}, {"Vantelo|1 update available. Install via Vantelo."}},
    };
    int i = 0;
    for (const auto& step : steps) {
        // The flag is saved before each run, because the check reads it from disk every time.
        setNotify(step.notify);
        catalog = updates(step.count);
        check.runOnce();
        EXPECT_EQ(host.take(), step.events) << "check " << i;
        EXPECT_EQ(notifier.take(), step.posted) << "check " << i;
        ++i;
    }
}

TEST_F(UpdateCheckRule, AFailedPostStillSetsTheReference) {
    setNotify(true);
    notifier.fail = true;
    UpdateCheck check = makeCheck();
    catalog = updates(2);
    check.runOnce();
    // The failed post was attempted once, and the reference still moved to 2, so the same count is
    // not retried on the next run.
    EXPECT_EQ(notifier.take().size(), 1u);
    check.runOnce();
    EXPECT_TRUE(notifier.take().empty());
    EXPECT_EQ(check.lastNotified(), 2);
}

TEST_F(UpdateCheckRule, NothingReachesThePageWhenStateOrCatalogueFail) {
    setNotify(true);
    UpdateCheck check = makeCheck();
    // When the catalogue fails, neither updates:available nor news:refresh is emitted.
    catalogError = true;
    catalog = updates(2);
    check.runOnce();
    EXPECT_TRUE(host.take().empty());
    EXPECT_TRUE(notifier.take().empty());

    // A state file that cannot be read: the catalogue is not even asked for.
    catalogError = false;
    const auto path = state::statePath();
    ASSERT_TRUE(path.ok());
    std::filesystem::remove(*path);
    // A directory at the state path (created through a child) makes loading fail, and the load
    // happens before any catalogue fetch.
    std::filesystem::create_directories(*path / "not-a-file");
    catalogCalls = 0;
    check.runOnce();
    EXPECT_EQ(catalogCalls, 0);
    EXPECT_TRUE(host.take().empty());
    // Neither failing run reached the counting, so the reference stays at -1.
    EXPECT_EQ(check.lastNotified(), -1);
}

// The whole task inside App, against a manifest server on loopback. Nothing is
// installed in the empty Wine prefix, so there is nothing to announce.
TEST(PeriodicUpdateCheck, RunsOnItsClockAgainstTheService) {
    testing::ScratchEnv env;
    // WINEPREFIX points at an empty directory, so nothing counts as installed.
    std::filesystem::create_directories(env.root() / "wineprefix");
    env.set("WINEPREFIX", (env.root() / "wineprefix").string());
    testing::LoopbackServer server;
    int manifestRequests = 0;
    // Each check fetches the manifest once; the handler counts requests and offers one stable
    // product.
    server.server().Get("/api/manifest", [&](const httplib::Request&, httplib::Response& res) {
        ++manifestRequests;
        res.set_content(R"({"schema_version":1,"products":[{"id":"tool","name":"Tool","category":"Apps",
            "releases":[{"version":"1.0","channel":"stable","download_url":"http://127.0.0.1/x.exe"}]}]})",
                        "application/json");
    });
    server.start();

    auto clock = std::make_shared<ManualClock>();
    auto notifier = std::make_shared<RecordingNotifier>();
    AppOptions options;
    options.serviceBaseURL = server.url();
    options.notifier = notifier;
    options.updateCheckClock = clock;
    // Background tasks stay off, so periodicUpdateCheck runs only on the test's own thread, driven
    // by the manual clock passed in options.
    options.startBackgroundTasks = false;
    App app(options);
    RecordingHost host;
    auto cancel = withCancel(Context::background());
    // startup hands the App the cancellable context and the recording host; cancelling later ends
    // periodicUpdateCheck.
    app.startup(ShellContext{cancel.ctx, &host});
    std::thread task([&] { app.periodicUpdateCheck(); });

    EXPECT_EQ(clock->awaitSleeper(), 30s);
    clock->advanceTo(30s);
    // With nothing installed, the first check emits only news:refresh and no count.
    EXPECT_TRUE(host.waitFor("news:refresh[]"));
    EXPECT_EQ(clock->awaitSleeper(), 1h);
    EXPECT_EQ(host.take(), std::vector<std::string>{"news:refresh[]"});
    EXPECT_EQ(manifestRequests, 1);

    // The service gone: that check sends nothing at all.
    server.server().stop();
    clock->advanceTo(1h);
    // After the failed check the task keeps the hourly rhythm and parks again toward 2h.
    EXPECT_EQ(clock->awaitSleeper(), 2h);
    EXPECT_TRUE(host.take().empty());
    EXPECT_TRUE(notifier->take().empty());

    cancel.cancel();
    task.join();
}

}  // namespace
}  // namespace vantelo::app
