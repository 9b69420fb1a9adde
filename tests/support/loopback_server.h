#pragma once
// An HTTP server on 127.0.0.1 at a free port, running on its own thread for the
// life of the object. Register handlers on server() before start().
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace vantelo::testing {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();

    httplib::Server& server() { return server_; }
    void start();
    // "http://127.0.0.1:PORT"
    std::string url() const;
    int port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vantelo::testing
