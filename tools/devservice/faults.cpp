/*
 * Turns fault descriptions, either JSON objects or command-line specs, into checked Fault values
 * and keeps the active ones in a list guarded by a mutex. faultFromSpec builds a JSON object and
 * passes it to faultFromJson, so both inputs share one set of defaults and checks. Request
 * handlers call take to claim the first matching fault, which counts down and removes faults that
 * have a limit. sleepFor and shutdown share the same mutex and condition variable, so a pending
 * delay ends as soon as shutdown is called.
 */
#include "faults.h"

#include <charconv>

namespace devservice {
namespace {

struct ModeName {
    FaultMode mode;
    const char* name;
};
// One table serves the mapping both ways; a mode missing here cannot be parsed and prints as "?".
constexpr ModeName kModes[] = {{FaultMode::Status, "status"}, {FaultMode::Slow, "slow"},
                               {FaultMode::Drop, "drop"},     {FaultMode::Broken, "broken"},
                               {FaultMode::Cutoff, "cutoff"}, {FaultMode::Throttle, "throttle"}};

// Exact, case-sensitive match, so "Slow" is unknown.
std::optional<FaultMode> modeFromName(std::string_view name) {
    for (const auto& m : kModes) {
        if (name == m.name) return m.mode;
    }
    return std::nullopt;
}

const char* nameOf(FaultMode mode) {
    for (const auto& m : kModes) {
        if (m.mode == mode) return m.name;
    }
    return "?";
}

}  // namespace

std::optional<Fault> faultFromJson(const nlohmann::json& j, std::string& error) {
    if (!j.is_object()) {
        error = "a fault is a JSON object";
        return std::nullopt;
    }
    Fault f;
    try {
        // A missing "mode" means status. j.value throws when a member exists with another type,
        // and the catch below turns that into an error.
        const auto mode = modeFromName(j.value("mode", std::string("status")));
        if (!mode) {
            error = "unknown mode; use status, slow, drop, broken, cutoff or throttle";
            return std::nullopt;
        }
        f.mode = *mode;
        f.method = j.value("method", std::string());
        // Members that are absent keep the Fault defaults, for example path "/api/", status 503
        // and times -1.
        f.path = j.value("path", f.path);
        f.status = j.value("status", f.status);
        f.delayMs = j.value("delay_ms", f.delayMs);
        f.times = j.value("times", f.times);
        f.body = j.value("body", std::string());
        f.contentType = j.value("content_type", std::string());
    } catch (const nlohmann::json::exception&) {
        error = "a fault's members have the wrong type";
        return std::nullopt;
    }
    // times must be -1 (unlimited) or at least 1, so 0 or -2 is refused. status and delay_ms are
    // checked for every mode, even a mode that ignores them.
    if (f.status < 100 || f.status > 599 || f.delayMs < 0 || f.times == 0 || f.times < -1 || f.path.empty() ||
        f.path[0] != '/') {
        error = "status must be 100-599, delay_ms not negative, times -1 or more than 0 and path begin with /";
        return std::nullopt;
    }
    return f;
}

nlohmann::json faultToJson(const Fault& f) {
    return {{"method", f.method}, {"path", f.path},   {"mode", nameOf(f.mode)}, {"status", f.status},
            {"delay_ms", f.delayMs}, {"times", f.times}, {"body", f.body},       {"content_type", f.contentType}};
}

std::optional<Fault> faultFromSpec(std::string_view proc, std::string& error) {
    // PATH:MODE[:NUMBER]; the path itself holds no colon.
    const auto first = proc.find(':');
    if (first == std::string_view::npos) {
        error = "expected PATH:MODE[:NUMBER]";
        return std::nullopt;
    }
    nlohmann::json j;
    j["path"] = std::string(proc.substr(0, first));
    std::string_view rest = proc.substr(first + 1);
    // With no second colon, second is npos and mode takes the rest of the text.
    const auto second = rest.find(':');
    const std::string_view mode = rest.substr(0, second);
    j["mode"] = std::string(mode);
    if (second != std::string_view::npos) {
        const std::string_view num = rest.substr(second + 1);
        int n = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
        // from_chars must consume the whole text, so "500ms" or an empty number is refused.
        if (ec != std::errc() || p != num.data() + num.size()) {
            error = "the number after the mode is not a number";
            return std::nullopt;
        }
        // The number goes to status only for the status mode and to delay_ms for every other mode.
        // For example, "/api/news:slow:5000" gives path "/api/news", mode slow and delay_ms 5000.
        j[mode == "status" ? "status" : "delay_ms"] = n;
    }
    return faultFromJson(j, error);
}

void FaultSwitch::add(Fault f) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.push_back(std::move(f));
}

void FaultSwitch::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.clear();
}

nlohmann::json FaultSwitch::list() const {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : faults_) out.push_back(faultToJson(f));
    return out;
}

// Faults are checked in the order they were added, and the first whose method (empty matches any)
// and path prefix fit wins. The returned copy carries times from before the decrement: a fault
// with times 2 is returned with 2, then with 1 and erased. times -1 is never counted down.
std::optional<Fault> FaultSwitch::take(std::string_view method, std::string_view path) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->method.empty() && it->method != method) continue;
        if (path.substr(0, it->path.size()) != it->path) continue;
        Fault hit = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return hit;
    }
    return std::nullopt;
}

// wait_for releases mu_ while it waits, so take and add keep working. Its result is true when
// stopping_ was set, so this returns true only if the full delay passed.
bool FaultSwitch::sleepFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// stopping_ is never reset, so every later sleepFor returns false at once.
void FaultSwitch::shutdown() {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    cv_.notify_all();
}

}  // namespace devservice
