#pragma once
// Switchable faults for the tests and the demo: maintenance answers, slow
// answers, dropped connections and broken bodies, each for requests whose path
// starts with a prefix.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace devservice {

enum class FaultMode {
    Status,    // answer `status` with `body` (a maintenance page for 502/503 by default)
    Slow,      // wait `delayMs`, then answer normally
    Drop,      // close the connection without answering
    Broken,    // the normal answer with its body cut in half (and a length that matches)
    Cutoff,    // the normal answer's full length declared, half the body sent, connection closed
    Throttle,  // the normal answer sent in 16 KiB pieces, `delayMs` apart
};

struct Fault {
    std::string method;        // empty: any method
    std::string path = "/api/";  // prefix of the request's path
    FaultMode mode = FaultMode::Status;
    int status = 503;
    int delayMs = 0;
    int times = -1;            // requests it still applies to; -1: until cleared
    std::string body;
    std::string contentType;
};

// From {"mode": "status", "status": 503, "path": "/api/manifest", ...}.
std::optional<Fault> faultFromJson(const nlohmann::json& j, std::string& error);
nlohmann::json faultToJson(const Fault& f);
// From the command line's "PATH:MODE[:NUMBER]", e.g. "/api/manifest:status:503"
// or "/api/news:slow:5000".
std::optional<Fault> faultFromSpec(std::string_view proc, std::string& error);

class FaultSwitch {
public:
    void add(Fault f);
    void clear();
    nlohmann::json list() const;

    // The first fault for this request, counted as used.
    std::optional<Fault> take(std::string_view method, std::string_view path);

    // Sleeps, but wakes early on shutdown; false when shutting down.
    bool sleepFor(std::chrono::milliseconds d);
    void shutdown();

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Fault> faults_;
    bool stopping_ = false;
};

}  // namespace devservice
