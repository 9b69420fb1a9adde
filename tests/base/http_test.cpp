/*
 * Runs HttpClient against a loopback httplib server whose routes echo request details, redirect,
 * dribble a body, stall after the headers or send a large payload. send returns status, body,
 * headers and the final URL, and a non-2xx status still counts as a response. stream hands the
 * head and then each body chunk to callbacks, and an error returned from a callback ends the
 * transfer with that same error. Cancellation and the client timeout surface as Canceled and
 * DeadlineExceeded, and transport failures carry the method and quoted URL as a prefix.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/http.h"
#include "support/loopback_server.h"

namespace vantelo {
namespace {

using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
protected:
    // All routes are registered before start, so the server never runs without its handlers.
    void SetUp() override {
        auto& s = srv.server();
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            // Echoing Authorization into X-Auth lets the test see that a request header survives
            // the redirect.
            res.set_header("X-Auth", req.get_header_value("Authorization"));
            res.set_content("hello " + req.get_header_value("User-Agent"), "text/plain");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Sends 100 one-byte chunks 50 ms apart, about 5 s in all, stopping early once the
            // client has gone.
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 100 && sink.is_writable(); ++i) {
                    sink.write("x", 1);
                    std::this_thread::sleep_for(50ms);
                }
                sink.done();
                return true;
            });
        });
        s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                // Sends the headers, then no bytes for up to about 3 s.
                for (int i = 0; i < 100 && sink.is_writable(); ++i) std::this_thread::sleep_for(30ms);
                sink.done();
                return true;
            });
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // 200000 bytes is several times the 32 KiB buffer, so stream has to deliver it in more
            // than one chunk.
            res.set_content(std::string(200000, 'b'), "application/octet-stream");
        });
        srv.start();
    }
    testing::LoopbackServer srv;
};

TEST_F(HttpTest, SendsHeadersFollowsRedirectsReportsFinalUrl) {
    HttpClient client({.timeout = 5s, .maxRedirects = 10, .userAgent = "vantelo"});
    // The Authorization header is sent to /redirect and must still reach /hello.
    auto r = client.send(Context::background(), {.url = srv.url() + "/redirect", .headers = {{"Authorization", "Bearer t"}}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello vantelo");
    EXPECT_EQ(r->finalUrl, srv.url() + "/hello");
    // The lookup uses the lowercase name of a header the server set as X-Auth, so names match
    // without regard to case.
    EXPECT_EQ(r->header("x-auth").value_or(""), "Bearer t");
    ASSERT_TRUE(r->contentLength.has_value());
    // 13 is the length of "hello vantelo".
    EXPECT_EQ(*r->contentLength, 13);
}

TEST_F(HttpTest, PostsBodyAndReturnsNon200AsAResponse) {
    HttpClient client;
    auto r = client.send(Context::background(), {.method = "POST",
                                                 .url = srv.url() + "/echo",
                                                 .headers = {{"Content-Type", "application/json"}},
                                                 .body = std::string("{}")});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "{}|application/json");
    auto bare = client.send(Context::background(), {.method = "POST", .url = srv.url() + "/echo"});
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->body, "|");  // no body and no Content-Type of libcurl's own
    auto missing = client.send(Context::background(), {.url = srv.url() + "/nope"});
    ASSERT_TRUE(missing.ok());
    // A 404 comes back as a successful call carrying the status.
    EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpTest, StreamsBodyAndHandlerErrorsAbort) {
    HttpClient client({.bufferSize = 32 * 1024});
    std::size_t total = 0, chunks = 0;
    long status = 0;
    auto r = client.stream(Context::background(), {.url = srv.url() + "/big"},
                           {.onHead = [&](const HttpResponse& h) { status = h.status; return Status{}; },
                            .onData = [&](std::string_view c) { total += c.size(); ++chunks; return Status{}; }});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(total, 200000u);
    // Body bytes go only to onData, so the returned response keeps an empty body.
    EXPECT_TRUE(r->body.empty());
    auto refused = client.stream(Context::background(), {.url = srv.url() + "/big"},
                                 {.onHead = [](const HttpResponse&) { return Status(Error("unwanted")); }});
    ASSERT_FALSE(refused.ok());
    // The handler's error is returned unchanged, with no URL prefix added.
    EXPECT_EQ(refused.error().text(), "unwanted");
}

TEST_F(HttpTest, CancellingAbortsPromptly) {
    HttpClient client;
    auto c = withCancel(Context::background());
    std::atomic<bool> gotData{false};
    std::chrono::steady_clock::time_point cancelledAt;
    // The canceller waits for the first chunk, so cancellation lands in the middle of the body.
    std::thread canceller([&] {
        while (!gotData) std::this_thread::sleep_for(1ms);
        cancelledAt = std::chrono::steady_clock::now();
        c.cancel();
    });
    auto r = client.stream(c.ctx, {.url = srv.url() + "/slow"},
                           {.onData = [&](std::string_view) { gotData = true; return Status{}; }});
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
    // A cancelled transfer reports the method and quoted URL followed by the context's own text.
    EXPECT_EQ(r.error().text(), "Get \"" + srv.url() + "/slow\": context canceled");
    // Bounded by the poll interval, far below the body's 5 seconds.
    EXPECT_LT(returned - cancelledAt, 1s);
}

TEST_F(HttpTest, HeadArrivesBeforeAStalledBody) {
    HttpClient client;
    auto c = withCancel(Context::background());
    std::atomic<bool> head{false};
    std::thread canceller([&] {
        while (!head) std::this_thread::sleep_for(1ms);
        c.cancel();
    });
    // /stall sends its headers and then nothing for seconds.
    auto r = client.stream(c.ctx, {.url = srv.url() + "/stall"},
                           {.onHead = [&](const HttpResponse& h) {
                                EXPECT_EQ(h.status, 200);
                                head = true;
                                return Status{};
                            }});
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
}

TEST_F(HttpTest, OverallTimeoutAndConnectionErrors) {
    HttpClient client({.timeout = 200ms});
    // The 200 ms overall limit ends the roughly 5 s body and is reported as DeadlineExceeded.
    auto r = client.send(Context::background(), {.url = srv.url() + "/slow"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded));
    auto refused = client.send(Context::background(), {.url = "http://127.0.0.1:1/x"});
    ASSERT_FALSE(refused.ok());
    // A refused connection is checked by its prefix only, since the rest of the text comes from
    // the transport.
    EXPECT_EQ(refused.error().text().rfind("Get \"http://127.0.0.1:1/x\": ", 0), 0u);
    auto done = withCancel(Context::background());
    done.cancel();
    EXPECT_TRUE(client.send(done.ctx, {.url = srv.url() + "/hello"}).error().is(ErrorKind::Canceled));
}

}  // namespace
}  // namespace vantelo
