// vantelo-headless: the launcher's back end driven by JSON lines on standard
// input. Its only option is --service-url URL.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/app.h"
#include "shell/headless/headless_shell.h"

int main(int argc, char** argv) {
    vantelo::app::AppOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--service-url" && i + 1 < argc) {
            options.serviceBaseURL = argv[++i];
        } else if (arg.rfind("--service-url=", 0) == 0) {
            options.serviceBaseURL = arg.substr(14);
        } else {
            std::cerr << "Error: unknown argument " << arg << " (usage: vantelo-headless [--service-url URL])\n";
            return 2;
        }
    }
    std::ios::sync_with_stdio(false);
    vantelo::app::App app(options);
    vantelo::shell::HeadlessShell shell(std::cin, std::cout, [] {
        std::cout.flush();
        std::fflush(nullptr);
        _exit(0);
    });
    shell.run(app);
    // Background tasks may still hold the App; the process ends without
    // running destructors under them.
    std::cout.flush();
    std::fflush(nullptr);
    _exit(0);
}
