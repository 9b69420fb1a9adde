/*
 * Runs the app over a line protocol on two streams. run reads calls until the input ends and hands
 * each non-blank line to its own detached thread. It then waits on a counter of unanswered calls
 * before shutting the app down. handleLine checks each call and answers through writeLine, which
 * emitEvent and openURL also use; outMu_ keeps each message on a line of its own when threads
 * write at once.
 */
#include "shell/headless/headless_shell.h"

#include <istream>
#include <ostream>
#include <thread>

#include "app/bindings.h"

namespace vantelo::shell {

HeadlessShell::HeadlessShell(std::istream& in, std::ostream& out, std::function<void()> onQuit)
    : in_(in), out_(out), onQuit_(std::move(onQuit)) {
    // A tied output stream is flushed before every read, from the reading
    // thread and outside the output lock; answers are flushed by writeLine.
    in_.tie(nullptr);
}

void HeadlessShell::writeLine(const json::Value& message) {
    // Serializing before taking the lock keeps the locked section to the write and the flush.
    const std::string line = json::write(message);
    std::lock_guard<std::mutex> lock(outMu_);
    out_ << line << '\n';
    out_.flush();
}

void HeadlessShell::emitEvent(const std::string& name, const json::Value& args) {
    json::Value msg = json::Value::object();
    msg["event"] = name;
    // Any args that is not an array goes out as [].
    msg["args"] = args.is_array() ? args : json::Value::array();
    writeLine(msg);
}

void HeadlessShell::openURL(const std::string& url) {
    // No browser here: the request is reported as an event of the runner's own.
    emitEvent("shell:open-url", json::Value::array({url}));
}

void HeadlessShell::quit() {
    {
        std::lock_guard<std::mutex> lock(outMu_);
        out_.flush();
    }
    if (onQuit_) onQuit_();
}

void HeadlessShell::handleLine(const app::MethodTable& table, const std::string& line) {
    // A line without a usable "id" is answered with "id": null, an unparsable line included; any
    // JSON value given as id is echoed unchanged.
    json::Value id = nullptr;
    auto reply = [&](const app::CallResult& r) {
        json::Value msg = json::Value::object();
        msg["id"] = id;
        if (r.ok()) {
            msg["result"] = r.value() ? *r.value() : json::Value(nullptr);
        } else {
            msg["error"] = r.error().text();
        }
        writeLine(msg);
    };
    auto parsed = json::parseFirst(line);
    if (!parsed || !parsed->is_object()) {
        reply(Error("malformed call: expected a JSON object per line"));
        return;
    }
    if (auto it = parsed->find("id"); it != parsed->end()) id = *it;
    const auto method = parsed->find("method");
    if (method == parsed->end() || !method->is_string()) {
        reply(Error("malformed call: \"method\" must be a string"));
        return;
    }
    json::Value args = json::Value::array();
    // A missing or null "args" means no arguments; any other value that is not an array is an
    // error.
    if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) args = *it;
    if (!args.is_array()) {
        reply(Error("malformed call: \"args\" must be an array"));
        return;
    }
    reply(table.call(method->get<std::string>(), args));
}

void HeadlessShell::run(app::App& app) {
    const app::MethodTable table = app::bindMethods(app);
    // The shell's lifetime: it ends once the input has ended and every call is answered.
    auto life = withCancel(Context::background());
    app.startup(app::ShellContext{life.ctx, this});
    std::string line;
    while (std::getline(in_, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        {
            std::lock_guard<std::mutex> lock(pendingMu_);
            // Counting before the thread starts means the wait below cannot see zero while a call
            // has yet to begin.
            ++pending_;
        }
        // The line is copied into the thread; the table is held by reference, which stays valid
        // because run waits for every call before it returns.
        std::thread([this, &table, line] {
            handleLine(table, line);
            std::lock_guard<std::mutex> lock(pendingMu_);
            --pending_;
            pendingCv_.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> lock(pendingMu_);
    pendingCv_.wait(lock, [this] { return pending_ == 0; });
    lock.unlock();
    // shutdown comes only after every answer has been written, and the shell's context is
    // cancelled after it.
    app.shutdown(app::ShellContext{life.ctx, this});
    life.cancel();
}

}  // namespace vantelo::shell
