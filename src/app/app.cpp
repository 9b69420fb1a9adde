/*
 * Handles the App's lifecycle. The constructor settles the service base URL and builds the HTTP
 * client shared by every service call. startup stores the shell context and, unless turned off,
 * starts the temp-file sweep and the periodic update check on detached threads. shutdown does
 * nothing.
 */
#include "app/app.h"

#include <chrono>
#include <thread>

#include "app/temp_sweep.h"
#include "app/update_check.h"
#include "platform/notifier.h"
#include "vantelo/build_config.h"

namespace vantelo::app {

std::string version() { return std::string(build::kVersion); }

bool startHidden(const std::vector<std::string>& argsAfterProgramName) {
    for (const auto& arg : argsAfterProgramName) {
        if (arg == "--tray") return true;
    }
    return false;
}

namespace {

HttpClientOptions serviceClientOptions() {
    HttpClientOptions o;
    o.timeout = std::chrono::seconds(30);
    return o;
}

}  // namespace

App::App(AppOptions options) : options_(std::move(options)), client_(serviceClientOptions()) {
    if (options_.serviceBaseURL.empty()) options_.serviceBaseURL = std::string(build::kServiceBaseURL);
    // Strips every trailing slash, so a base ending in "//" loses both and appending "/api/news"
    // gives a single slash.
    while (!options_.serviceBaseURL.empty() && options_.serviceBaseURL.back() == '/') {
        options_.serviceBaseURL.pop_back();
    }
}

App::~App() = default;

platform::Notifier& App::notifier() {
    // Created on first use when none was given, then kept in options_ for later calls.
    if (!options_.notifier) options_.notifier = platform::systemNotifier();
    return *options_.notifier;
}

void App::startup(ShellContext ctx) {
    ctx_ = std::move(ctx);
    (void)notifier().registerApp("Vantelo");  // a failure only costs the notifications
    if (!options_.startBackgroundTasks) return;
    std::thread(cleanOldTempFiles).detach();
    // The thread captures this, so the App has to stay alive for as long as the check runs.
    std::thread([this] { periodicUpdateCheck(); }).detach();
}

void App::shutdown(ShellContext) {
    // Deliberately nothing: a running install and the background tasks end with the process.
}

}  // namespace vantelo::app
