#pragma once
// HTTP over libcurl, bound to a Context: a cancelled or expired context aborts
// the transfer within about 50 ms.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vantelo {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as given; set Content-Type yourself
};

struct HttpResponse {
    long status = 0;
    std::string finalUrl;                        // after redirects
    std::optional<std::int64_t> contentLength;   // when the server declared one
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    std::string body;                            // empty when streamed

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
    // Overall limit per request, from sending it until its body has been read;
    // zero means none.
    std::chrono::milliseconds timeout{0};
    int maxRedirects = 10;
    std::string userAgent;  // empty: libcurl sends none
    // Size of each read handed to a stream handler.
    std::size_t bufferSize = 16 * 1024;
};

// Callbacks for a streamed body. onHead runs once the final response's headers
// have arrived; onData for each piece of the body. An error from either aborts
// the transfer and is returned from stream() as it is.
struct HttpStreamHandler {
    std::function<Status(const HttpResponse& head)> onHead;
    std::function<Status(std::string_view chunk)> onData;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    // Sends the request and reads the whole body.
    Result<HttpResponse> send(const Context& ctx, const HttpRequest& req) const;
    // Sends the request and hands the body to `handler` as it arrives.
    Result<HttpResponse> stream(const Context& ctx, const HttpRequest& req, const HttpStreamHandler& handler) const;

    const HttpClientOptions& options() const { return options_; }

private:
    HttpClientOptions options_;
};

}  // namespace vantelo
