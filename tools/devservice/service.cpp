/*
 * Runs the local HTTP service on the loopback address with cpp-httplib. It serves JSON API routes
 * backed by Store, file downloads, static portal pages and an administration interface. Every API
 * and file route is wrapped by a guard that first asks FaultSwitch for a matching fault, which can
 * replace, delay or spoil the handler's answer. A logger records a summary of each request in a
 * bounded list in memory, which the admin routes read and clear. Use goes construct, bind, then
 * run (or startInBackground, which does both), with stop ending the server and waking any delayed
 * handler.
 */
#include "service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

namespace devservice {
namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

constexpr const char* kJsonType = "application/json; charset=utf-8";

void sendJson(Response& res, int status, const OJson& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonType);
}

// All API errors share the shape {"error": message}.
void sendError(Response& res, int status, const std::string& message) {
    sendJson(res, status, OJson{{"error", message}});
}

// Every text in `j` with "{{base}}" replaced.
void substituteBase(OJson& j, const std::string& base) {
    if (j.is_string()) {
        std::string s = j.get<std::string>();
        for (auto pos = s.find("{{base}}"); pos != std::string::npos; pos = s.find("{{base}}", pos + base.size())) {
            s.replace(pos, 8, base);
        }
        j = s;
    } else if (j.is_structured()) {
        // Recurses into objects and arrays alike; numbers, booleans and object keys are left as
        // they are.
        for (auto& child : j) substituteBase(child, base);
    }
}

// Arrays, scalars and text that is not JSON all give nullopt, so callers treat every non-object
// the same way.
std::optional<OJson> parseObject(const std::string& body) {
    try {
        auto j = OJson::parse(body);
        if (j.is_object()) return j;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// The whole text must be the number, so "12a" gives nullopt. stoll's range and format exceptions
// are caught, so 99999999999999999999 gives nullopt too.
std::optional<std::int64_t> idOf(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string contentTypeOf(const fs::path& p) {
    // The extension is compared case-sensitively, so "SETUP.MSI" is served as
    // application/octet-stream.
    const std::string ext = p.extension().string();
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".webp") return "image/webp";
    if (ext == ".json") return kJsonType;
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".msi") return "application/x-msi";
    return "application/octet-stream";
}

// Closes the request's connection at once, without an answer: finds the
// accepted socket by its peer address and shuts it down (the server closes it).
void dropConnection(const Request& req, int localPort) {
    // Scans descriptors 3 to 4095 for an IPv4 socket whose local port is this service's and whose
    // peer address and port equal the request's. If none matches, nothing happens.
    for (int fd = 3; fd < 4096; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in peer{}, local{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        if (ntohs(local.sin_port) == localPort && ntohs(peer.sin_port) == req.remote_port && req.remote_addr == ip) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

const char* kMaintenancePage =
    "<!doctype html><html><head><title>Maintenance</title></head><body><h1>We'll be right back</h1>"
    "<p>The Korvan service is undergoing maintenance.</p></body></html>";

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           " · Skelda (local)</title><style>body{font-family:sans-serif;max-width:40rem;margin:3rem auto;"
           "padding:0 1rem;background:#16181d;color:#e6e6e6}a{color:#7fb4ff}</style></head><body><h1>" + title +
           "</h1>" + body + "<p><small>Local development service: nothing here is real.</small></p></body></html>";
}

}  // namespace

// Filled by the logger and read or cleared by the admin routes, each time under mu.
struct DevService::RequestLog {
    std::mutex mu;
    std::deque<OJson> entries;  // newest last, at most kMax
    // When entry 501 arrives the oldest is dropped, so the list holds the latest 500.
    static constexpr std::size_t kMax = 500;
};

DevService::DevService(ServiceOptions options)
    : options_(std::move(options)),
      store_(options_.dataDir, options_.stateFile),
      server_(std::make_unique<httplib::Server>()),
      log_(std::make_unique<RequestLog>()) {
    // Command-line faults are added before the routes exist, so they apply from the very first
    // request.
    for (const auto& f : options_.faults) faults_.add(f);
    routes();
}

DevService::~DevService() { stop(); }

std::string DevService::baseURL() const {
    // When publicURL is given, it replaces the loopback address in every {{base}} substitution and
    // in the manifest's /files/ prefix check.
    if (!options_.publicURL.empty()) return options_.publicURL;
    return "http://127.0.0.1:" + std::to_string(port_);
}

int DevService::bind(int port) {
    // A client that hangs up while an answer is written must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Port 0 lets httplib pick a free port. A failed bind to a fixed port records -1, which
    // baseURL would then show.
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    return port_;
}

void DevService::run() { server_->listen_after_bind(); }

void DevService::startInBackground() {
    if (bind(0) <= 0) throw std::runtime_error("cannot bind a loopback port");
    // run blocks in listen_after_bind, so it gets its own thread, which stop joins.
    thread_ = std::thread([this] { run(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DevService::stop() {
    // The fault switch is shut down first so that a handler sleeping for Slow or Throttle wakes
    // early, and a throttled stream ends at its next pause.
    faults_.shutdown();
    server_->stop();
    // Only startInBackground creates the thread; when run is used in the caller's own thread, stop
    // just stops the server. The destructor also calls stop, so it can run twice, and join is
    // tried only while the thread is joinable.
    if (thread_.joinable()) thread_.join();
}

void DevService::routes() {
    auto& s = *server_;
    s.set_keep_alive_max_count(1);  // one request per connection, so faults see every connection
    // Bodies over 1 MiB (1 << 20 bytes) are refused by httplib before any handler runs.
    s.set_payload_max_length(1 << 20);

    // Faults first: a matching fault answers in place of the handler, delays it,
    // or spoils its answer.
    auto guarded = [this](std::function<void(const Request&, Response&)> handler) {
        // take is called once per guarded request, so a fault with times 1 affects exactly one
        // request across all the routes it matches.
        return [this, handler = std::move(handler)](const Request& req, Response& res) {
            auto fault = faults_.take(req.method, req.path);
            if (fault) {
                switch (fault->mode) {
                    case FaultMode::Status: {
                        res.status = fault->status;
                        if (!fault->body.empty()) {
                            // A custom body that has no content_type is sent as JSON.
                            res.set_content(fault->body, fault->contentType.empty() ? kJsonType : fault->contentType);
                        } else if (fault->status == 502 || fault->status == 503) {
                            res.set_content(kMaintenancePage, "text/html; charset=utf-8");
                        } else {
                            // sendError sets the status again, to the same value.
                            sendError(res, fault->status, "fault switched on for this path");
                        }
                        return;
                    }
                    case FaultMode::Drop:
                        // The handler is skipped, and res is left as it is.
                        dropConnection(req, port_);
                        return;
                    case FaultMode::Slow:
                        // If shutdown cuts the delay short, the handler is skipped and the answer
                        // is left empty.
                        if (!faults_.sleepFor(std::chrono::milliseconds(fault->delayMs))) return;
                        break;
                    // Broken, Cutoff and Throttle let the handler run first, and their changes to
                    // its answer follow below.
                    default:
                        break;
                }
            }
            handler(req, res);
            if (!fault) return;
            // Saved before the header is erased. set_content_provider sets Content-Type again, and
            // erasing it first keeps a single copy.
            const std::string type = res.get_header_value("Content-Type");
            if (fault->mode == FaultMode::Broken) {
                // Halving rounds down, so a 1001-byte body becomes 500 bytes and a 1-byte body
                // becomes empty.
                res.body.resize(res.body.size() / 2);
            } else if (fault->mode == FaultMode::Cutoff) {
                auto body = std::make_shared<std::string>(std::move(res.body));
                res.body.clear();
                res.headers.erase("Content-Type");
                // The full size is declared, for example 1000 bytes, but the first call writes 500
                // and returning false aborts the transfer, so the client sees a short body.
                res.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Only the call at offset 0 writes anything.
                    if (offset == 0) sink.write(body->data(), body->size() / 2);
                    return false;  // ends the connection short of the declared length
                });
            } else if (fault->mode == FaultMode::Throttle) {
                auto body = std::make_shared<std::string>(std::move(res.body));
                const auto pause = std::chrono::milliseconds(fault->delayMs);
                res.body.clear();
                res.headers.erase("Content-Type");
                res.set_content_provider(body->size(), type,
                                         [this, body, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                             // Each call writes at most 16 KiB, starting at the
                                             // offset httplib asks for. A 40 KiB body goes out as
                                             // 16, 16 and 8 KiB, with a pause after each piece,
                                             // the last one included.
                                             const std::size_t n = std::min<std::size_t>(length, 16 * 1024);
                                             sink.write(body->data() + offset, n);
                                             // Returns false once shutdown starts, which ends the
                                             // stream early.
                                             return faults_.sleepFor(pause);
                                         });
            }
        };
    };

    // Every API route goes through guarded. The portal pages and admin routes below do not, so
    // even a fault with path "/" never reaches administration.
    s.Get("/api/manifest", guarded([this](const Request& q, Response& r) { handleManifest(q, r); }));
    s.Get(R"(/api/v1/products/([^/]+)/release-history)",
          guarded([this](const Request& q, Response& r) { handleHistory(q, r); }));
    s.Post("/api/v1/report-install", guarded([this](const Request& q, Response& r) { handleReport(q, r); }));
    s.Post("/api/v1/login", guarded([this](const Request& q, Response& r) { handleLogin(q, r); }));
    s.Post("/api/v1/refresh-token", guarded([this](const Request& q, Response& r) { handleRefresh(q, r); }));
    s.Get("/api/news", guarded([this](const Request& q, Response& r) { handleNews(q, r); }));
    // The id pattern admits a minus sign; idOf still rejects numbers too large for int64.
    s.Post(R"(/api/news/(-?\d+)/view)", guarded([this](const Request& q, Response& r) { handleView(q, r); }));
    s.Post(R"(/api/news/(-?\d+)/react)", guarded([this](const Request& q, Response& r) { handleReact(q, r); }));
    s.Get("/api/health", guarded([](const Request&, Response& r) { sendJson(r, 200, OJson{{"ok", true}}); }));

    // Uploads are served from the data folder every time; /files/ exists only when a files folder
    // was given.
    const fs::path uploads = options_.dataDir / "uploads";
    s.Get("/uploads/(.+)", guarded([this, uploads](const Request& q, Response& r) { handleFile(uploads, q, r); }));
    if (options_.filesDir) {
        const fs::path files = *options_.filesDir;
        s.Get("/files/(.+)", guarded([this, files](const Request& q, Response& r) { handleFile(files, q, r); }));
    }

    // The portal's pages that the launcher opens in the browser.
    s.Get("/", [](const Request&, Response& r) {
        r.set_content(page("Your Korvan account",
                           "<p>Sign in from the launcher with one of the demo accounts.</p>"
                           "<p><a href=\"/register\">Create an account</a> · <a href=\"/forgot-password\">Forgot your "
                           "password?</a></p>"),
                      "text/html; charset=utf-8");
    });
    s.Get("/register", [](const Request&, Response& r) {
        r.set_content(page("Create an account", "<p>Registration is closed on the local service; use a demo account.</p>"),
                      "text/html; charset=utf-8");
    });
    s.Get("/forgot-password", [](const Request&, Response& r) {
        r.set_content(page("Reset your password", "<p>The demo accounts' passwords are in the service's README.</p>"),
                      "text/html; charset=utf-8");
    });

    auto admin = [this](const Request& q, Response& r) { handleAdmin(q, r); };
    // One handler serves all three methods and decides by method and by the captured name.
    s.Get("/_admin/(.*)", admin);
    s.Post("/_admin/(.*)", admin);
    s.Delete("/_admin/(.*)", admin);

    // An entry is built for every request even when logRequests is off; that flag controls only
    // the line on standard error.
    s.set_logger([this](const Request& req, const Response& res) {
        // Never the body (it may hold a password) nor a token: only whether one came.
        const std::string auth = req.get_header_value("Authorization");
        OJson entry{{"method", req.method},
                    {"path", req.path},
                    {"query", req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1)},
                    {"authorization", auth.empty() ? "none" : (auth.rfind("Bearer ", 0) == 0 ? "bearer" : "other")},
                    {"content_type", req.get_header_value("Content-Type")},
                    {"body_bytes", req.body.size()},
                    {"status", res.status}};
        if (options_.logRequests) {
            std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
        }
        std::lock_guard<std::mutex> lock(log_->mu);
        log_->entries.push_back(std::move(entry));
        if (log_->entries.size() > RequestLog::kMax) log_->entries.pop_front();
    });
}

void DevService::handleManifest(const Request&, Response& res) {
    OJson manifest = store_.manifest();
    const std::string base = baseURL();
    substituteBase(manifest, base);
    // Sizes of the installers actually present in the files folder.
    if (options_.filesDir) {
        const std::string prefix = base + "/files/";
        // Only releases whose download_url starts with the base plus "/files/" are sized, and the
        // rest of the URL is taken as a path under the files folder. When that file is missing,
        // the release keeps whatever size_bytes the store gave it.
        for (auto& product : manifest["products"]) {
            for (auto& release : product["releases"]) {
                const std::string url = release.value("download_url", std::string());
                if (url.rfind(prefix, 0) != 0) continue;
                std::error_code ec;
                const auto size = fs::file_size(*options_.filesDir / url.substr(prefix.size()), ec);
                if (!ec) release["size_bytes"] = size;
            }
        }
    }
    sendJson(res, 200, manifest);
}

void DevService::handleHistory(const Request& req, Response& res) {
    const std::string product = req.matches[1];
    // A request without ?channel= passes an empty channel.
    auto items = store_.releaseHistory(product, req.get_param_value("channel"));
    if (!items) return sendError(res, 404, "unknown product");
    substituteBase(*items, baseURL());
    sendJson(res, 200, OJson{{"items", std::move(*items)}});
}

void DevService::handleLogin(const Request& req, Response& res) {
    const auto body = parseObject(req.body);
    // Both members must be JSON strings. A missing member reads as null and gets the same 400
    // answer.
    if (!body || !body->value("email", OJson()).is_string() || !body->value("password", OJson()).is_string()) {
        return sendJson(res, 400, OJson{{"success", false}, {"error", "Enter your e-mail address and password."}});
    }
    const auto result = store_.login((*body)["email"].get<std::string>(), (*body)["password"].get<std::string>());
    switch (result.outcome) {
        case Store::LoginOutcome::Accepted:
            return sendJson(res, 200, OJson{{"success", true}, {"token", result.token}});
        case Store::LoginOutcome::Suspended:
            return sendJson(res, 403, OJson{{"success", false},
                                            {"error", "This account has been suspended. Please contact support."}});
        case Store::LoginOutcome::Refused:
            break;
    }
    // Refused, and any outcome the switch does not list, ends here with 401.
    sendJson(res, 401, OJson{{"success", false}, {"error", "Incorrect e-mail address or password."}});
}

void DevService::handleRefresh(const Request& req, Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    const Caller caller = store_.identify(auth);
    // Suspension is checked before validity, so a suspended account gets 403 rather than 401.
    if (caller.kind == Caller::Kind::Suspended) return sendError(res, 403, "account suspended");
    if (!caller.valid()) return sendError(res, 401, "invalid or expired token");
    // An empty result from rotate is answered like an invalid token.
    const std::string renewed = store_.rotate(auth);
    if (renewed.empty()) return sendError(res, 401, "invalid or expired token");
    sendJson(res, 200, OJson{{"token", renewed}});
}

void DevService::handleReport(const Request& req, Response& res) {
    const Caller caller = store_.identify(req.get_header_value("Authorization"));
    if (caller.kind == Caller::Kind::Suspended) return sendError(res, 403, "account suspended");
    if (!caller.valid()) return sendError(res, 401, "sign in to report installs");
    const auto body = parseObject(req.body);
    if (!body) return sendError(res, 400, "expected a JSON object");
    OJson report = OJson::object();
    // Only these three members are copied, and each must be text; any other member of the body is
    // left out.
    for (const char* key : {"channel", "product_id", "version"}) {
        auto it = body->find(key);
        if (it == body->end() || !it->is_string()) return sendError(res, 400, std::string("missing text \"") + key + "\"");
        report[key] = *it;
    }
    store_.recordInstall(caller.email, report);
    res.status = 204;
}

void DevService::handleNews(const Request& req, Response& res) {
    // A token that is not (or no longer) valid reads the public feed.
    Caller caller = store_.identify(req.get_header_value("Authorization"));
    if (!caller.valid()) caller = Caller{};
    OJson feed = store_.news(caller);
    substituteBase(feed, baseURL());
    sendJson(res, 200, feed);
}

void DevService::handleView(const Request& req, Response& res) {
    Caller caller = store_.identify(req.get_header_value("Authorization"));
    // Views are recorded for anonymous readers too, and an invalid token counts as anonymous.
    if (!caller.valid()) caller = Caller{};
    const auto id = idOf(req.matches[1]);
    if (!id || !store_.recordView(*id, caller)) return sendError(res, 404, "unknown news item");
    res.status = 204;
}

void DevService::handleReact(const Request& req, Response& res) {
    const Caller caller = store_.identify(req.get_header_value("Authorization"));
    if (caller.kind == Caller::Kind::Suspended) return sendError(res, 403, "account suspended");
    if (!caller.valid()) return sendError(res, 401, "sign in to react");
    const auto body = parseObject(req.body);
    // The body is checked before the id, so a bad body aimed at an unknown item answers 400.
    if (!body || !body->value("emoji", OJson()).is_string()) return sendError(res, 400, "expected {\"emoji\": text}");
    const auto id = idOf(req.matches[1]);
    OJson answer;
    // An id that does not parse is treated as an unknown item and answers 404.
    switch (id ? store_.react(*id, caller, (*body)["emoji"].get<std::string>(), answer)
               : Store::ReactOutcome::UnknownItem) {
        case Store::ReactOutcome::Done:
            return sendJson(res, 200, answer);
        case Store::ReactOutcome::UnknownItem:
            return sendError(res, 404, "unknown news item");
        case Store::ReactOutcome::UnsupportedEmoji:
            return sendError(res, 400, "unsupported reaction");
    }
}

void DevService::handleFile(const fs::path& root, const Request& req, Response& res) {
    // Normalising first folds "." and ".." steps. "a/../../x" becomes "../x" and is refused, while
    // "a/../b.png" becomes "b.png".
    const fs::path rel = fs::path(std::string(req.matches[1])).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return sendError(res, 404, "not found");
    const fs::path full = root / rel;
    std::error_code ec;
    // Directories and missing files both answer 404. A file that passes is read whole into memory.
    if (!fs::is_regular_file(full, ec)) return sendError(res, 404, "not found");
    std::ifstream in(full, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    res.status = 200;
    res.set_content(data.str(), contentTypeOf(full));
}

void DevService::handleAdmin(const Request& req, Response& res) {
    // Only from this machine, and only with the header that a web page cannot
    // send across origins without asking first.
    if (req.remote_addr != "127.0.0.1" || req.get_header_value("X-Devservice-Admin") != "1") {
        return sendError(res, 403, "administration needs the header X-Devservice-Admin: 1");
    }
    const std::string what = req.matches[1];
    // An empty body counts as {}. A body that is not an object matters only to the POST requests
    // after the check below, so the GET and DELETE requests work regardless.
    const auto body = parseObject(req.body.empty() ? "{}" : req.body);
    if (req.method == "GET" && what == "status") {
        return sendJson(res, 200, OJson{{"base_url", baseURL()},
                                        {"faults", faults_.list()},
                                        {"tokens", store_.tokenCount()},
                                        {"install_reports", store_.installReports()}});
    }
    if (req.method == "GET" && what == "install-reports") return sendJson(res, 200, store_.installReports());
    if (req.method == "GET" && what == "requests") {
        std::lock_guard<std::mutex> lock(log_->mu);
        OJson list = OJson::array();
        for (const auto& e : log_->entries) list.push_back(e);
        return sendJson(res, 200, list);
    }
    if (req.method == "DELETE" && what == "requests") {
        std::lock_guard<std::mutex> lock(log_->mu);
        log_->entries.clear();
        res.status = 204;
        return;
    }
    if (req.method == "DELETE" && what == "faults") {
        // Clears every fault, the ones from the command line included.
        faults_.clear();
        res.status = 204;
        return;
    }
    if (!body) return sendError(res, 400, "expected a JSON object");
    if (req.method == "POST" && what == "faults") {
        std::string error;
        auto fault = faultFromJson(*body, error);
        if (!fault) return sendError(res, 400, error);
        faults_.add(*fault);
        return sendJson(res, 201, faultToJson(*fault));
    }
    if (req.method == "POST" && what == "suspend") {
        // A missing "suspended" defaults to true, so a body with only "email" suspends the
        // account.
        if (!store_.setSuspended(body->value("email", ""), body->value("suspended", true))) {
            return sendError(res, 404, "unknown account");
        }
        res.status = 204;
        return;
    }
    if (req.method == "POST" && what == "revoke") {
        // Answers 204 whatever the address, with no error for an unknown one.
        store_.revokeTokens(body->value("email", ""));
        res.status = 204;
        return;
    }
    if (req.method == "POST" && what == "reset") {
        // Resets the store's runtime state and clears the faults but keeps the request log.
        store_.resetRuntime();
        faults_.clear();
        res.status = 204;
        return;
    }
    sendError(res, 404, "unknown administration request");
}

}  // namespace devservice
