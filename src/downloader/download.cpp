/*
 * Downloads a URL into a new temporary file through one shared HTTP client, with a Transfer object
 * bridging the client's streaming callbacks. Download checks the URL with libcurl's parser, then
 * streams a GET. The head callback rejects any status but 200, picks a suffix and creates the
 * file; the data callback writes each chunk and reports progress. On failure the partial file is
 * removed and the error names the stage. On success the file is closed, its signature is checked,
 * and only then is its path returned.
 */
#include "downloader/download.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/http.h"
#include "downloader/suffix.h"
#include "downloader/temp_file.h"

namespace vantelo::downloader {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::milliseconds(100);

// Downloads have a client of their own: a long limit, no cookies, anonymous.
const HttpClient& downloadClient() {
    // Built once, on first use, and shared by every download.
    static const HttpClient client([] {
        HttpClientOptions o;
        o.timeout = std::chrono::minutes(30);
        o.maxRedirects = 10;
        o.userAgent = "vantelo";
        o.bufferSize = 32 * 1024;
        return o;
    }());
    return client;
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a leftover is swept at a later start
}

// The URL must parse before anything is sent.
Status checkURL(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return Error("out of memory");
    const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) return Error("parse " + quote(url), Error(curl_url_strerror(rc)));
    return {};
}

// Holds references to Download's url and progress, so it must not outlive that call.
struct Transfer {
    Transfer(const std::string& u, const ProgressFn& p) : url(u), progress(p) {}
    const std::string& url;
    const ProgressFn& progress;
    std::optional<TempFile> file;
    std::int64_t written = 0;
    std::int64_t total = -1;
    Clock::time_point lastReport;
    std::optional<Error> failure;  // our own verdict, already in its final words

    ~Transfer() { closeFile(); }

    void closeFile() {
        if (file && file->file != nullptr) {
            std::fclose(file->file);  // errors on close are of no consequence here
            file->file = nullptr;
        }
    }
    void discardFile() {
        closeFile();
        if (file) removeQuietly(file->path);
        file.reset();
    }

    Status onHead(const HttpResponse& head) {
        if (head.status != 200) {
            failure = Error(strprintf("server returned %ld", head.status));
            return *failure;
        }
        const std::string suffix = chooseSuffix(head.header("Content-Disposition"), head.finalUrl, url);
        auto created = createTempFile("vantelo-", suffix);
        if (!created) {
            failure = Error("creating temp file", std::move(created).error());
            return *failure;
        }
        file = std::move(*created);
        // Set to -1 when the server declared no length, as ProgressFn expects.
        total = head.contentLength ? *head.contentLength : -1;
        lastReport = Clock::now();
        return {};
    }

    Status onData(std::string_view chunk) {
        // file is dereferenced without a check, so data must only arrive after onHead has created
        // it.
        if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file->file) != chunk.size()) {
            failure = Error("writing download", Error(std::string("write ") + file->path + ": " + std::strerror(errno)));
            return *failure;
        }
        written += static_cast<std::int64_t>(chunk.size());
        if (progress) {
            const auto now = Clock::now();
            // Reports only when more than 100 ms have passed since the last report, or since the
            // head arrived.
            if (now - lastReport > kReportInterval) {
                progress(written, total);
                lastReport = now;
            }
        }
        return {};
    }
};

}  // namespace

Result<std::string> Download(const Context& ctx, const std::string& url, const ProgressFn& progress) {
    if (auto st = checkURL(url); !st) return Error("creating request", std::move(st).error());
    HttpRequest req;
    req.method = "GET";
    req.url = url;

    Transfer t(url, progress);
    HttpStreamHandler handler;
    handler.onHead = [&t](const HttpResponse& head) { return t.onHead(head); };
    handler.onData = [&t](std::string_view chunk) { return t.onData(chunk); };
    auto response = downloadClient().stream(ctx, req, handler);
    if (!response) {
        // Read before discardFile resets it: an existing file means the head was accepted, so the
        // failure came while reading the body.
        const bool hadFile = t.file.has_value();
        t.discardFile();
        // A failure recorded by a callback is returned as it is, not wrapped in the client's
        // error.
        if (t.failure) return std::move(*t.failure);
        if (!hadFile) return Error("starting download", std::move(response).error());
        return Error("reading download", std::move(response).error());
    }
    if (!t.file) {
        // Nothing reached the head handler (cannot happen with a complete response).
        return Error("starting download", Error("no response"));
    }
    // The handle is closed before the signature check, so the file is complete and no longer held
    // open by this process.
    t.closeFile();
    const std::string path = t.file->path;
    if (auto st = verifyDownloadedIntegrity(path); !st) {
        removeQuietly(path);
        return std::move(st).error();
    }
    // The final report comes only after the check passes, with the exact byte count.
    if (progress) progress(t.written, t.total);
    return path;
}

}  // namespace vantelo::downloader
