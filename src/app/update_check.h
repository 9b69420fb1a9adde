#pragma once
// The background update check: half a minute after start and then every hour
// it assembles the catalogue, tells the page how many products have an update
// on the user's preferred channel, posts a desktop notification when that
// number has grown since the last announcement, and asks the page to refresh
// its news. The timers are injectable so that tests run the rhythm without
// waiting.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "state/state.h"

namespace vantelo::platform {
class Notifier;
}

namespace vantelo::app {

class UpdateCheckClock {
public:
    using TimePoint = Context::Clock::time_point;
    virtual ~UpdateCheckClock() = default;
    virtual TimePoint now() = 0;
    // Blocks until `when` has come or `ctx` has ended; false when `ctx` ended.
    virtual bool sleepUntil(const Context& ctx, TimePoint when) = 0;
};

// The steady clock of the machine.
std::shared_ptr<UpdateCheckClock> realUpdateCheckClock();

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{30};
inline constexpr std::chrono::hours kUpdateCheckInterval{1};

// Runs `check` 30 seconds after the call and then 1, 2, 3... hours after it
// (the hourly rhythm counts from the start, not from the first check) until
// `ctx` ends. Checks never overlap; a check that overruns a tick is followed by
// at most one immediate catch-up check, as a ticker that keeps one pending tick.
void runUpdateCheckSchedule(const Context& ctx, UpdateCheckClock& clock, const std::function<void()>& check);

// The number of catalogue views (their JSON form) whose "status" is
// "update_available" on the channel the user prefers for that product.
int countPreferredUpdates(const json::Value& views, const std::map<std::string, std::string>& channelPrefs);

// "%d %s available. Install via Vantelo."
std::string updateNotificationText(int count);

// One check after another, remembering what the last notification announced.
class UpdateCheck {
public:
    struct Deps {
        std::function<Result<state::State>()> loadState;
        // The catalogue views in their JSON form (an array).
        std::function<Result<json::Value>()> catalog;
        std::function<void(const std::string& name, json::Value args)> emit;
        platform::Notifier* notifier = nullptr;
    };

    explicit UpdateCheck(Deps deps) : deps_(std::move(deps)) {}

    void runOnce();
    int lastNotified() const { return lastNotified_; }

private:
    Deps deps_;
    int lastNotified_ = -1;
};

}  // namespace vantelo::app
