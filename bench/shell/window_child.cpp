// Benchmark child: the program's window with the compiled-in page. Prints the
// monotonic time of the page's first bridge call ("first-call NS"), or with
// "roundtrip" the median of many no-op calls measured in the page
// ("roundtrip-us X", the gaps between the arrivals of back-to-back calls, the
// first 200 left out as warm-up), and exits.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/bindings.h"
#include "shell/webview/webview_shell.h"

int main(int argc, char** argv) {
    using namespace vantelo;
    const bool roundTrip = argc > 1 && std::string(argv[1]) == "roundtrip";
    app::AppOptions appOptions;
    appOptions.startBackgroundTasks = false;
    app::App application(appOptions);
    auto table = std::make_shared<app::MethodTable>(app::bindMethods(application));
    table->bind("Noop", std::function([] {}));
    // Round trips: the page calls "Noop" again as soon as the previous call
    // resolved, so the gaps between arrivals are whole round trips.
    static std::vector<std::chrono::steady_clock::time_point> arrivals;
    table->bind("Report", std::function([] {
                    std::vector<double> gaps;
                    for (std::size_t i = 201; i < arrivals.size(); ++i) {
                        gaps.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
                    }
                    std::sort(gaps.begin(), gaps.end());
                    std::printf("roundtrip-us %.1f\n", gaps.empty() ? -1.0 : gaps[gaps.size() / 2]);
                    std::fflush(stdout);
                    _exit(0);
                }));

    shell::ShellOptions options;
    options.window.title = "Vantelo " + app::version();
    options.log = [](const std::string&) {};
    shell::WebviewShell* self = nullptr;
    if (!roundTrip) {
        options.onCall = [](const std::string&) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::printf("first-call %lld\n", static_cast<long long>(ns));
            std::fflush(stdout);
            _exit(0);
        };
    } else {
        arrivals.reserve(4096);
        options.onCall = [](const std::string& method) {
            if (method == "Noop") arrivals.push_back(std::chrono::steady_clock::now());
        };
        options.onPageLoaded = [&self] {
            self->onWindowThread([](shell::NativeWindow& w) {
                w.evaluate(R"JS((async () => {
                  for (let i = 0; i < 2200; i++) await backend.call("Noop");
                  backend.call("Report");
                })();)JS");
            });
        };
    }
    shell::WebviewShell window(options);
    self = &window;
    auto st = window.run(
        table, [&](app::ShellContext c) { application.startup(std::move(c)); }, [](app::ShellContext) {});
    if (!st) std::fprintf(stderr, "Error: %s\n", st.error().text().c_str());
    return 1;
}
