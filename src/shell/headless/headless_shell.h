#pragma once
// A shell without a window, over the same bridge: reads one call per line as
// {"id": N, "method": "Name", "args": [...]} and answers
// {"id": N, "result": ...} or {"id": N, "error": "..."} as each call finishes;
// every event goes out as {"event": "name", "args": [...]}. For development,
// tests and benchmarks.
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/method_table.h"
#include "app/shell_host.h"

namespace vantelo::shell {

class HeadlessShell final : public app::ShellHost {
public:
    // `onQuit` ends the process; tests replace it.
    HeadlessShell(std::istream& in, std::ostream& out, std::function<void()> onQuit);

    // Runs `app`: startup, one call per input line, each on its own thread;
    // returns when the input has ended and every call has been answered.
    void run(app::App& app);

    void emitEvent(const std::string& name, const json::Value& args) override;
    void openURL(const std::string& url) override;
    void quit() override;

private:
    void writeLine(const json::Value& message);
    void handleLine(const app::MethodTable& table, const std::string& line);

    std::istream& in_;
    std::ostream& out_;
    std::function<void()> onQuit_;
    std::mutex outMu_;
    std::mutex pendingMu_;
    std::condition_variable pendingCv_;
    int pending_ = 0;
};

}  // namespace vantelo::shell
