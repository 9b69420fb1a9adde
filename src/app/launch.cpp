// Launch: starts an installed product as a process of its own.
#include <algorithm>
#include <cctype>
#include <thread>

#include "app/app.h"
#include "base/format.h"
#include "platform/process.h"

namespace vantelo::app {
namespace {

// The launcher's environment without the web view's own settings, which
// would otherwise steer a product's embedded browser.
platform::Environment productEnvironment() {
    platform::Environment env;
    for (auto& entry : platform::currentEnvironment()) {
        std::string upper = entry.substr(0, 9);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper == "WEBVIEW2_") continue;
        env.push_back(std::move(entry));
    }
    return env;
}

}  // namespace

Status App::Launch(const std::string& exePath) {
    if (exePath.empty()) return Error("no executable path provided");
    platform::ProcessSpec proc;
    proc.program = exePath;  // the program itself, never read by a command interpreter
    proc.environment = productEnvironment();
    proc.windows = platform::isWindowsProgram(exePath);
    proc.detached = true;
    auto started = platform::startProcess(proc);
    if (!started) return Error("launching " + quote(exePath), std::move(started).error());
    // Someone has to collect it when it ends; its exit status is of no interest.
    std::thread([proc = std::move(*started)] { (void)proc->wait(Context::background()); }).detach();
    return {};
}

}  // namespace vantelo::app
