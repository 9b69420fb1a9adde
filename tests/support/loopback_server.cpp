#include "support/loopback_server.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace vantelo::testing {

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
    // A client that gives up (a time limit, a cancel) while a handler still
    // answers must not end the test program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace vantelo::testing
