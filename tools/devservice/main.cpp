// vantelo-devservice: the local web service for development and the demo.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "credentials.h"
#include "service.h"

namespace {

// Set only while run is in progress, so the signal handler has a service to stop. It is reset
// after run returns, before the service is destroyed.
devservice::DevService* running = nullptr;

void onSignal(int) {
    // Ending run lets main leave its try block and destroy the service.
    if (running != nullptr) running->stop();
}

int usage() {
    std::fprintf(stderr,
                 "usage: vantelo-devservice [--port N] [--data DIR] [--files DIR] [--state FILE]\n"
                 "                          [--public-url URL] [--fault PATH:MODE[:NUMBER]]... [--quiet]\n"
                 "       vantelo-devservice --hash-password   (reads a password on standard input)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    devservice::ServiceOptions options;
    options.dataDir = "tools/devservice/data";
    options.logRequests = true;
    int port = 8787;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument. An option that needs a value but comes last gets nullptr,
        // which falls through to usage.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // Reads one line of standard input and prints the two JSON members for an account. It then
        // exits without starting the service and ignores any options after it.
        if (arg == "--hash-password") {
            std::string password;
            std::getline(std::cin, password);
            const auto d = devservice::digestPassword(password);
            std::printf("\"password_salt\": \"%s\",\n\"password_sha256\": \"%s\"\n", d.saltHex.c_str(), d.sha256Hex.c_str());
            return 0;
        } else if (arg == "--quiet") {
            options.logRequests = false;
        } else if (const char* v = (arg == "--port" || arg == "--data" || arg == "--files" || arg == "--state" ||
                                    arg == "--public-url" || arg == "--fault")
                                       ? value()
                                       : nullptr) {
            if (arg == "--port") {
                try {
                    // stoi throws on text that has no leading number or is out of int range, and
                    // both end in the usage message.
                    port = std::stoi(v);
                } catch (const std::exception&) {
                    return usage();
                }
            } else if (arg == "--data") {
                options.dataDir = v;
            } else if (arg == "--files") {
                options.filesDir = v;
            } else if (arg == "--state") {
                options.stateFile = v;
            } else if (arg == "--public-url") {
                options.publicURL = v;
            } else {
                std::string error;
                auto fault = devservice::faultFromSpec(v, error);
                if (!fault) {
                    std::fprintf(stderr, "--fault %s: %s\n", v, error.c_str());
                    return 2;
                }
                // Faults from every --fault are kept in order and added to the switch when the
                // service is built, so the first one listed wins when several match.
                options.faults.push_back(*fault);
            }
        } else {
            return usage();
        }
    }

    try {
        devservice::DevService service(options);
        // bind returns the bound port, or a value of 0 or less on failure.
        if (service.bind(port) <= 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
            return 1;
        }
        // The handlers are installed only after a successful bind, so a signal before that takes
        // its default action.
        running = &service;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::fprintf(stderr, "vantelo-devservice: serving %s (data %s)\n", service.baseURL().c_str(),
                     options.dataDir.c_str());
        service.run();
        running = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantelo-devservice: %s\n", e.what());
        return 1;
    }
    return 0;
}
