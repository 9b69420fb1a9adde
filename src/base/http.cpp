/*
 * Runs HTTP requests through libcurl's multi interface, so the calling thread can check its
 * Context between short polls. stream() sets up one easy handle per request and points the header
 * and write callbacks at a stack Transfer. It then loops on curl_multi_perform until the transfer
 * ends, the context reports an error, or curl fails. Transfer records the final response's status,
 * URL, length and headers, hands the head to the handler once, then forwards body pieces or
 * collects them for send(). Handler errors come back unwrapped; other failures are wrapped under
 * the method and URL.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace vantelo {
namespace {

void globalInit() {
    static std::once_flag once;
    // call_once runs curl_global_init exactly once, even when clients are first built on several
    // threads at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII-only case-insensitive comparison used for header names; different lengths fail at once.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "GET" -> "Get", as request errors name their method.
std::string methodWord(const std::string& m) {
    // Upper-cases the first byte and lower-cases the rest, so both "post" and "POST" become
    // "Post". An empty method gives an empty word.
    std::string out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i]))
                                        : std::tolower(static_cast<unsigned char>(m[i])));
    }
    return out;
}

// Per-request state shared by both callbacks through curl's user pointer. It lives on stream()'s
// stack for the whole transfer.
struct Transfer {
    const HttpStreamHandler* handler = nullptr;
    HttpResponse response;
    // Makes sure onHead runs at most once across onHeader, onBody and the check after the loop.
    bool headDelivered = false;
    bool followRedirects = false;
    // Keeps the handler's own failure, so stream() can return it instead of curl's generic write
    // error.
    std::optional<Error> handlerError;
    CURL* easy = nullptr;

    // Headers of the final response: curl reports each response of a redirect
    // chain, so the list restarts at every status line.
    static size_t onHeader(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::string_view line(data, size * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) {
            // End of one response's headers: hand over the final response's head
            // now, before any body byte, so a stalled body still counts as "after
            // the response arrived". Interim and followed redirect answers are skipped.
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // A 1xx answer such as 100 Continue is always followed by another response, so its
            // head is never delivered.
            const bool interim = status >= 100 && status < 200;
            // A redirect is treated as followed only when following is enabled and the response
            // carried Location. A 302 without Location is therefore delivered as the final
            // response.
            const bool followed = t->followRedirects && (status == 301 || status == 302 || status == 303 ||
                                                         status == 307 || status == 308) &&
                                  t->response.header("Location").has_value();
            if (!interim && !followed && !t->headDelivered) {
                if (auto st = t->deliverHead(); !st) {
                    t->handlerError = std::move(st).error();
                    return 0;  // aborts the transfer
                }
            }
        } else if (line.rfind("HTTP/", 0) == 0) {
            t->response.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // The value loses leading spaces and tabs; trailing CR and LF were already removed
            // above. A line without a colon is ignored. "Content-Type: text/plain" gives the pair
            // ("Content-Type", "text/plain").
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        // Returning the full count tells curl the header was taken; any other count aborts the
        // transfer.
        return size * n;
    }

    Status deliverHead() {
        // The flag is set before the handler runs, so a failing onHead is not called a second
        // time.
        headDelivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
            response.finalUrl = url;
        }
        curl_off_t length = -1;
        // curl reports -1 when no length is known, and contentLength is then left empty.
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            response.contentLength = static_cast<std::int64_t>(length);
        }
        if (handler != nullptr && handler->onHead) return handler->onHead(response);
        return {};
    }

    static size_t onBody(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t len = size * n;
        // Hands over the head if onHeader has not done so yet, so onHead always comes before the
        // first onData.
        if (!t->headDelivered) {
            if (auto st = t->deliverHead(); !st) {
                t->handlerError = std::move(st).error();
                // This makes curl finish with CURLE_WRITE_ERROR, which stream() replaces with
                // handlerError.
                return CURL_WRITEFUNC_ERROR;
            }
        }
        // With a handler that has onHead but no onData, body bytes are neither forwarded nor kept.
        if (t->handler != nullptr) {
            if (t->handler->onData) {
                if (auto st = t->handler->onData(std::string_view(data, len)); !st) {
                    t->handlerError = std::move(st).error();
                    return CURL_WRITEFUNC_ERROR;
                }
            }
        } else {
            // Non-streaming path, as used by send(): the whole body accumulates here.
            t->response.body.append(data, len);
        }
        return len;
    }
};

// Owns the header list, so it is freed on every return path.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
};

}  // namespace

// A linear scan that returns the first match, so header("content-length") finds "Content-Length".
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { globalInit(); }

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& req) const {
    // An empty handler makes stream() collect the body into the response.
    return stream(ctx, req, HttpStreamHandler{});
}

Result<HttpResponse> HttpClient::stream(const Context& ctx, const HttpRequest& req,
                                        const HttpStreamHandler& handler) const {
    // A GET of some URL gives the prefix Get "<url>" for every wrapped error.
    const std::string prefix = methodWord(req.method) + " \"" + req.url + "\"";
    // A context that is already done fails before any handle is created; wrapping keeps its kind
    // visible through is().
    if (auto e = ctx.err()) return Error(prefix, *e);

    // Released on every way out.
    struct Handles {
        CURL* easy = curl_easy_init();
        CURLM* multi = curl_multi_init();
        ~Handles() {
            // The easy handle must leave the multi handle before either one is cleaned up.
            if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
            if (easy != nullptr) curl_easy_cleanup(easy);
            if (multi != nullptr) curl_multi_cleanup(multi);
        }
    } handles;
    CURL* easy = handles.easy;
    CURLM* multi = handles.multi;
    if (easy == nullptr || multi == nullptr) return Error(prefix, Error("cannot create transfer"));
    Transfer t;
    t.easy = easy;
    // This mirrors CURLOPT_FOLLOWLOCATION below, so onHeader skips exactly the responses curl will
    // follow.
    t.followRedirects = options_.maxRedirects > 0;
    const bool streaming = handler.onHead || handler.onData;
    t.handler = streaming ? &handler : nullptr;
    CurlList headers;
    // Each caller header is sent as "Key: Value", in the caller's order.
    for (const auto& [k, v] : req.headers) headers.list = curl_slist_append(headers.list, (k + ": " + v).c_str());
    // libcurl adds "Expect: 100-continue" to larger bodies; the service never asks for it.
    headers.list = curl_slist_append(headers.list, "Expect:");
    // libcurl would label every POST as a form; only the caller's Content-Type is sent.
    bool hasContentType = false;
    for (const auto& [k, v] : req.headers) hasContentType = hasContentType || iequals(k, "Content-Type");
    // A header name with an empty value tells libcurl to drop its own header of that name.
    if (!hasContentType) headers.list = curl_slist_append(headers.list, "Content-Type:");

    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    // Both the first URL and any redirect target are limited to http and https.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals, which is required when it runs on threads other than the
    // main one.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options_.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    // Caps the size of each piece passed to onBody and on to onData.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(options_.bufferSize));
    if (!options_.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Only a positive timeout is set; zero leaves curl with no overall limit.
    if (options_.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 0L);
    // A null CUSTOMREQUEST restores curl's default GET; every other method string is sent as the
    // request verb.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method == "GET" ? nullptr : req.method.c_str());
    // Without NOBODY, curl would wait for a body that a HEAD response never has.
    if (req.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (req.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        // libcurl does not copy POSTFIELDS, so req.body must stay unchanged until this call
        // returns.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.method == "POST" || req.method == "PUT") {
        // POST or PUT without a body sends an explicit empty body with zero length.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_multi_add_handle(multi, easy);

    std::optional<Error> failure;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            failure = Error(curl_multi_strerror(mc));
            break;
        }
        int queued = 0;
        bool finished = false;
        // Drains every queued message; only CURLMSG_DONE carries the transfer's result.
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        // The context is checked both before and after each poll, so an error that arrives during
        // the wait ends the loop within one poll period.
        if (auto e = ctx.err()) {
            failure = *e;
            break;
        }
        // Short waits keep cancellation prompt without a wake-up channel.
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
        if (auto e = ctx.err()) {
            failure = *e;
            break;
        }
    }

    // This runs only after a clean finish, so a failed transfer never triggers onHead.
    if (!failure && code == CURLE_OK && !t.headDelivered) {
        // A response without a body never reached the write callback.
        if (auto st = t.deliverHead(); !st) return std::move(st).error();
    }
    // Handler errors take priority and are returned without the method and URL prefix.
    if (!failure && code != CURLE_OK) {
        if (t.handlerError) return std::move(*t.handlerError);
        // curl's own timeout maps to the DeadlineExceeded kind, so callers can match it with is().
        if (code == CURLE_OPERATION_TIMEDOUT) {
            failure = Error("Client.Timeout exceeded while awaiting response", ErrorKind::DeadlineExceeded);
        } else {
            failure = Error(curl_easy_strerror(code));
        }
    }
    // For example: Get "<url>": Client.Timeout exceeded while awaiting response.
    if (failure) return Error(prefix, std::move(*failure));
    return std::move(t.response);
}

}  // namespace vantelo
