/*
 * Runs the background update check. runUpdateCheckSchedule takes its timing from an
 * UpdateCheckClock, so tests can supply their own, and calls UpdateCheck::runOnce for each check.
 * runOnce gets state and the catalogue through its Deps, counts the updates on each product's
 * preferred channel, emits page events and posts a notification when the count rises.
 * lastNotified_ is the only state carried from one check to the next. periodicUpdateCheck connects
 * the Deps to App and blocks until the shell's context ends.
 */
#include "app/update_check.h"


#include "app/app.h"
#include "app/catalog_view.h"
#include "platform/notifier.h"

namespace vantelo::app {
namespace {

class SteadyUpdateCheckClock final : public UpdateCheckClock {
public:
    TimePoint now() override { return Context::Clock::now(); }
    bool sleepUntil(const Context& ctx, TimePoint when) override {
        const auto left = when - now();
        // A time that has already passed returns at once, still reporting false if the context has
        // ended.
        if (left <= Context::Clock::duration::zero()) return !ctx.done();
        // waitFor reports true when the context ended, hence the negation.
        return !ctx.waitFor(left);
    }
};

std::string baseProductID(const std::string& id) {
    static const std::string kBeta = ":beta";
    // A ":beta" suffix is stripped so both variants share the base product's preference:
    // "tool:beta" looks up "tool".
    if (id.size() >= kBeta.size() && id.compare(id.size() - kBeta.size(), kBeta.size(), kBeta) == 0) {
        return id.substr(0, id.size() - kBeta.size());
    }
    return id;
}

// Missing members, non-string values and non-objects all read as empty, so a malformed view never
// matches.
std::string textField(const json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

std::shared_ptr<UpdateCheckClock> realUpdateCheckClock() { return std::make_shared<SteadyUpdateCheckClock>(); }

void runUpdateCheckSchedule(const Context& ctx, UpdateCheckClock& clock, const std::function<void()>& check) {
    const auto start = clock.now();
    const auto tickAt = [&](long k) { return start + k * kUpdateCheckInterval; };
    auto due = start + kFirstUpdateCheckDelay;  // the one-shot timer
    long nextTick = 1;                          // the hourly ticker's next tick
    while (clock.sleepUntil(ctx, due)) {
        check();
        // Every tick up to the event just handled is consumed.
        while (tickAt(nextTick) <= due) ++nextTick;
        // Example: a first check at 30 s ends at 31 s; tick 1 (1 h) is not yet due, so due becomes
        // 1 h. A check at 1 h that runs until 2.5 h consumes tick 1, finds tick 2 already past and
        // sets due to now. That catch-up check consumes tick 2, and due becomes 3 h.
        const auto now = clock.now();
        // A tick that fell due while the check ran is taken at once; the
        // catch-up consumes any further missed ticks.
        due = tickAt(nextTick) <= now ? now : tickAt(nextTick);
    }
}

int countPreferredUpdates(const json::Value& views, const std::map<std::string, std::string>& channelPrefs) {
    if (!views.is_array()) return 0;
    int count = 0;
    for (const auto& view : views) {
        if (textField(view, "status") != "update_available") continue;
        // A missing or empty preference means "stable".
        std::string preferred = "stable";
        if (auto it = channelPrefs.find(baseProductID(textField(view, "id")));
            it != channelPrefs.end() && !it->second.empty()) {
            preferred = it->second;
        }
        if (textField(view, "latest_channel") == preferred) ++count;
    }
    return count;
}

std::string updateNotificationText(int count) {
    return std::to_string(count) + (count == 1 ? " update" : " updates") + " available. Install via Vantelo.";
}

void UpdateCheck::runOnce() {
    auto st = deps_.loadState();
    // If state or the catalogue cannot be loaded, the check ends quietly, without either event.
    if (!st) return;
    auto views = deps_.catalog();
    if (!views) return;
    const auto& prefs = st->Settings.ChannelPrefs;
    const int count = countPreferredUpdates(*views, prefs ? *prefs : std::map<std::string, std::string>{});
    if (count > 0) {
        deps_.emit("updates:available", json::Value::array({count}));
        // lastNotified_ starts at -1, so the first nonzero count is announced. A lower count
        // lowers the mark so that a later rise is announced again: counts of 3, then 2, then 3
        // post twice.
        if (st->Settings.NotifyUpdates && count > lastNotified_) {
            if (deps_.notifier != nullptr) (void)deps_.notifier->post("Vantelo", updateNotificationText(count));
            lastNotified_ = count;  // a failed post is not retried
        } else if (lastNotified_ > count) {
            lastNotified_ = count;
        }
    } else {
        // A count of zero resets the mark, so any later update is announced.
        lastNotified_ = 0;
    }
    deps_.emit("news:refresh", json::Value::array());
}

void App::periodicUpdateCheck() {
    UpdateCheck check(UpdateCheck::Deps{
        .loadState = [] { return state::Load(); },
        .catalog = [this]() -> Result<json::Value> {
            auto views = GetCatalog();
            if (!views) return std::move(views).error();
            json::Value out = json::Value::array();
            for (const auto& v : *views) out.push_back(toJson(v));
            return out;
        },
        .emit = [this](const std::string& name, json::Value args) { ctx_.emit(name, std::move(args)); },
        .notifier = &notifier(),
    });
    // The real clock is installed only when none was injected.
    if (!options_.updateCheckClock) options_.updateCheckClock = realUpdateCheckClock();
    // Blocks until the shell's context ends; check is a local, so lastNotified_ lasts for the
    // whole run.
    runUpdateCheckSchedule(ctx_.ctx, *options_.updateCheckClock, [&check] { check.runOnce(); });
}

}  // namespace vantelo::app
