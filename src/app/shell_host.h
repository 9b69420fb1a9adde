#pragma once
// What the back end needs of the desktop shell that hosts it. Every shell (the
// desktop window, the headless runner, test shells) implements ShellHost.
#include <string>

#include "base/context.h"
#include "base/json.h"

namespace vantelo::app {

class ShellHost {
public:
    virtual ~ShellHost() = default;
    // Delivers a named event with its arguments (a JSON array) to the page.
    virtual void emitEvent(const std::string& name, const json::Value& args) = 0;
    // Opens a plain web address in the user's default browser.
    virtual void openURL(const std::string& url) = 0;
    // Closes the window and ends the shell's run.
    virtual void quit() = 0;
};

// The shell's context: its lifetime (ends when the shell stops) and its host.
struct ShellContext {
    Context ctx = Context::background();
    ShellHost* host = nullptr;

    void emit(const std::string& name, json::Value args = json::Value::array()) const {
        if (host != nullptr) host->emitEvent(name, args);
    }
};

}  // namespace vantelo::app
