#pragma once
// The local web service: every endpoint the launcher calls, the pages it opens
// in the browser, static files, and an administration interface for tests and
// the demo. Listens on 127.0.0.1 only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devservice {

struct ServiceOptions {
    std::filesystem::path dataDir;
    std::optional<std::filesystem::path> filesDir;   // served under /files/
    std::optional<std::filesystem::path> stateFile;  // runtime state survives restarts when set
    std::string publicURL;                           // empty: http://127.0.0.1:<port>
    std::vector<Fault> faults;
    bool logRequests = false;                        // one line per request on stderr
};

class DevService {
public:
    // Throws std::runtime_error when the data folder cannot be read.
    explicit DevService(ServiceOptions options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds 127.0.0.1:`port` (0: a free port); returns the port, or -1.
    int bind(int port);
    // Serves until stop(); blocks.
    void run();
    // bind(0) and run() on a thread of its own; returns once it accepts connections.
    void startInBackground();
    void stop();

    int port() const { return port_; }
    // What "{{base}}" in the data files stands for.
    std::string baseURL() const;

    FaultSwitch& faults() { return faults_; }
    Store& store() { return store_; }

private:
    void routes();
    void handleLogin(const httplib::Request& req, httplib::Response& res);
    void handleRefresh(const httplib::Request& req, httplib::Response& res);
    void handleReport(const httplib::Request& req, httplib::Response& res);
    void handleNews(const httplib::Request& req, httplib::Response& res);
    void handleView(const httplib::Request& req, httplib::Response& res);
    void handleReact(const httplib::Request& req, httplib::Response& res);
    void handleHistory(const httplib::Request& req, httplib::Response& res);
    void handleManifest(const httplib::Request& req, httplib::Response& res);
    void handleFile(const std::filesystem::path& root, const httplib::Request& req, httplib::Response& res);
    void handleAdmin(const httplib::Request& req, httplib::Response& res);

    ServiceOptions options_;
    Store store_;
    FaultSwitch faults_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    struct RequestLog;
    std::unique_ptr<RequestLog> log_;
};

}  // namespace devservice
