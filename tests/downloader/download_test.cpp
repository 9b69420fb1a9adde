/*
 * Tests Download against a loopback HTTP server whose routes stand in for a declared-size body, a
 * chunked body, bare status codes, a dropped connection, stalls before and during the body, a
 * redirect that sets a cookie and a redirect loop. Route handlers write what they saw into fixture
 * fields (User-Agent, Cookie), and the download helper appends every progress callback to reports.
 * Each test then checks the returned path and contents, or the error's stage prefix and kind. It
 * also checks that the temp folder is left empty on failure. SetUp loads the demo installers
 * before registering routes, because handlers read them through this. TearDown raises stop so a
 * stalled body handler stops waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "downloader/download.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"
#include "vantelo/build_config.h"

namespace vantelo::downloader {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Demo installers are read from the build tree, which is why SetUp asserts their size before any
// route uses them.
std::string demoFile(const std::string& name) {
    return testing::readFile(fs::path(std::string(build::kBinaryDir)) / "demo" / "files" / name);
}

// One progress callback: bytes received so far and the total, where the tests expect -1 when the
// server declares no length.
struct Report {
    std::int64_t downloaded, total;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        signedExe = demoFile("korvan-sketch-setup-1.2.0.exe");
        unsignedExe = demoFile("korvan-sketch-setup-1.2.0-unsigned.exe");
        // An ASSERT in SetUp ends the test before the server starts, so a missing build target
        // shows as this message rather than as odd download failures.
        ASSERT_GT(signedExe.size(), 4096u) << "demo installers missing: build the vantelo_demo target";
        auto& s = srv.server();
        // The disposition names the file with a capital EXE, and FastDownloadWithDeclaredSize
        // expects a lowercase .exe on the temp file.
        s.Get("/get", [this](const httplib::Request& req, httplib::Response& res) {
            userAgent = req.get_header_value("User-Agent");
            res.set_header("Content-Disposition", "attachment; filename=\"Setup.EXE\"");
            res.set_content(signedExe, "application/octet-stream");
        });
        s.Get("/unsigned.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(unsignedExe, "application/octet-stream");
        });
        // Chunked (no declared length), in pieces 150 ms apart.
        s.Get("/chunked/app.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                // The piece size is a quarter plus one, so four writes cover the file. For a
                // 10000-byte file: piece 2501, writes at offsets 0, 2501, 5002 and 7503 (the last
                // 2497 bytes), then offset 10000 ends the stream.
                const size_t piece = signedExe.size() / 4 + 1;
                if (offset >= signedExe.size()) {
                    sink.done();
                    return true;
                }
                // The first piece goes out at once and the later three wait 150 ms each, giving
                // Download about 450 ms of reading in which to report progress.
                if (offset > 0) std::this_thread::sleep_for(150ms);
                sink.write(signedExe.data() + offset, std::min(piece, signedExe.size() - offset));
                return true;
            });
        });
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // A 304 gets no body, as HTTP allows none for it; other codes carry a short body, so
            // the test shows the status alone is refused.
            res.status = std::stoi(req.matches[1]);
            if (res.status != 304) res.set_content("partial", "application/octet-stream");
        });
        // Declares 1 MB, sends 40 KB, then drops the connection.
        s.Get("/drop.exe", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
                // The second call returns false, which makes the server abort after 40000 of the
                // declared 1000000 bytes.
                if (offset > 0) return false;
                std::string block(40000, 'x');
                sink.write(block.data(), block.size());
                return true;
            });
        });
        // No answer for 3 seconds.
        s.Get("/stall-head.exe", [](const httplib::Request&, httplib::Response& res) {
            // CancelBeforeTheResponse requires a result in under 2 s, so cancellation has to end
            // the wait for headers well before this sleep ends.
            std::this_thread::sleep_for(3s);
            res.set_content("late", "application/octet-stream");
        });
        // Some of the body, then nothing until the client gives up.
        s.Get("/stall-body.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(10000000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                // The first call writes 64 KiB so the partial temp file appears. Later calls wait
                // up to 100 × 20 ms = 2 s, while the client is still connected and TearDown has
                // not set stop, then abort.
                if (offset > 0) {
                    for (int i = 0; i < 100 && sink.is_writable() && !stop; ++i) std::this_thread::sleep_for(20ms);
                    return false;
                }
                std::string block(64 * 1024, 'x');
                sink.write(block.data(), block.size());
                return true;
            });
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            // The cookie is set only on the redirect, so the target's handler can show whether
            // Download carried it over.
            res.set_header("Set-Cookie", "session=1; Path=/");
            res.set_redirect("/target/app.exe");
        });
        s.Get("/target/app.exe", [this](const httplib::Request& req, httplib::Response& res) {
            cookie = req.get_header_value("Cookie");
            res.set_content(signedExe, "application/octet-stream");
        });
        // Redirects to itself without end; the test expects this to fail at the "starting
        // download" stage.
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        srv.start();
    }
    // Lets the stall-body provider leave its wait loop instead of sleeping out its full 2 s after
    // the test is done.
    void TearDown() override { stop = true; }

    // What the download left in the temporary folder.
    std::vector<std::string> leftovers() const {
        // Lists names directly in the temp folder; tests use it to show that failed downloads left
        // no partial file.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(env.tempDir())) names.push_back(e.path().filename().string());
        return names;
    }

    Result<std::string> download(const std::string& path, const Context& ctx = Context::background()) {
        // Every progress report the download makes is kept in order in reports, for the tests to
        // inspect.
        return Download(ctx, srv.url() + path, [this](std::int64_t d, std::int64_t t) { reports.push_back({d, t}); });
    }

    testing::ScratchEnv env;
    testing::LoopbackServer srv;
    std::string signedExe, unsignedExe;
    // Starts as a marker that differs from an empty header, so an empty value proves the target
    // was reached without a Cookie.
    std::string userAgent, cookie = "<none>";
    std::atomic<bool> stop{false};
    std::vector<Report> reports;
};

TEST_F(DownloadTest, FastDownloadWithDeclaredSize) {
    auto r = download("/get");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const fs::path path = *r;
    EXPECT_EQ(path.parent_path(), env.tempDir());
    // The temp name is "vantelo-", lowercase letters or digits, then the suffix taken from the
    // disposition header.
    EXPECT_THAT(path.filename().string(), MatchesRegex("vantelo-[a-z0-9]+\\.exe"));
    EXPECT_EQ(testing::readFile(path), signedExe);
    EXPECT_EQ(userAgent, "vantelo");
    // Within 100 ms of reading: only the final report, after the check.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].downloaded, static_cast<std::int64_t>(signedExe.size()));
    EXPECT_EQ(reports[0].total, static_cast<std::int64_t>(signedExe.size()));
}

TEST_F(DownloadTest, UndeclaredSizeReportsMinusOneThroughout) {
    auto r = download("/chunked/app.exe");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(testing::readFile(*r), signedExe);
    // With no length declared, total must stay -1 in every report, including the final one.
    ASSERT_GE(reports.size(), 3u);  // some while reading, plus the final one
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].total, -1);
        if (i > 0) {
            // Progress never goes backwards.
            EXPECT_GE(reports[i].downloaded, reports[i - 1].downloaded);
        }
    }
    EXPECT_EQ(reports.back().downloaded, static_cast<std::int64_t>(signedExe.size()));
}

TEST_F(DownloadTest, RedirectGivesSuffixAndNoCookiesAreKept) {
    auto r = download("/redirect");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_THAT(fs::path(*r).filename().string(), MatchesRegex("vantelo-[a-z0-9]+\\.exe"));
    // The target was reached (the download succeeded) yet received an empty Cookie header.
    EXPECT_EQ(cookie, "");
}

TEST_F(DownloadTest, FailuresLeaveNoFile) {
    struct Case {
        std::string path;
        std::string prefix;
    };
    // 206 and 304 count as failures as well as 404. Each prefix names the stage that failed, from
    // starting the request through reading to signature checking.
    const Case cases[] = {
        {"/status/206", "server returned 206"},
        {"/status/304", "server returned 304"},
        {"/status/404", "server returned 404"},
        {"/drop.exe", "reading download: "},
        {"/unsigned.exe", "signature verification failed: "},
        {"/loop", "starting download: "},
    };
    for (const auto& c : cases) {
        reports.clear();
        auto r = download(c.path);
        if (r.ok()) {
            ADD_FAILURE() << c.path << " succeeded";
            continue;
        }
        EXPECT_THAT(r.error().text(), StartsWith(c.prefix)) << c.path;
        EXPECT_TRUE(leftovers().empty()) << c.path;
        // A dropped connection may report progress before the drop. The others must report
        // nothing, and for the unsigned installer that follows because the final report only comes
        // after the check.
        if (c.prefix != "reading download: ") {
            EXPECT_TRUE(reports.empty()) << c.path;
        }
    }
}

TEST_F(DownloadTest, RequestThatCannotBeBuiltOrSent) {
    // An unclosed IPv6 bracket cannot form a request; a null progress callback is accepted.
    auto bad = Download(Context::background(), "http://[::1", nullptr);
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().text(), StartsWith("creating request: "));


    // Nothing listens on loopback port 1, so the connection is refused and no temp file is made.
    auto refused = Download(Context::background(), "http://127.0.0.1:1/x.exe", nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().text(), StartsWith("starting download: "));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadTest, TempFolderMissing) {
    // The temp file follows TMPDIR, so a missing folder fails at file creation after the request.
    env.set("TMPDIR", (env.root() / "no-such-folder").string());
    auto r = download("/get");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("creating temp file: "));
}

TEST_F(DownloadTest, CancelBeforeTheResponse) {
    // The canceller fires after 200 ms while the server holds the response for 3 s.
    auto [ctx, cancel] = withCancel(Context::background());
    std::thread canceller([cancel = cancel] {
        std::this_thread::sleep_for(200ms);
        cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = download("/stall-head.exe", ctx);
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("starting download: "));
    // Besides the stage prefix, the error keeps the Canceled kind, so callers can tell
    // cancellation from other failures.
    EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(leftovers().empty());

    // Already cancelled: nothing is sent.
    auto again = download("/get", ctx);
    ASSERT_FALSE(again.ok());
    EXPECT_THAT(again.error().text(), StartsWith("starting download: "));
}

TEST_F(DownloadTest, CancelDuringTheBody) {
    auto [ctx, cancel] = withCancel(Context::background());
    std::atomic<bool> fileSeen{false};
    // Polls up to 250 × 10 ms = 2.5 s for the partial file, then cancels either way; the ASSERT
    // below shows whether the file was seen first.
    std::thread canceller([&, cancel = cancel] {
        // Cancel once the partial file exists.
        for (int i = 0; i < 250 && !fileSeen; ++i) {
            fileSeen = !leftovers().empty();
            std::this_thread::sleep_for(10ms);
        }
        cancel();
    });
    auto r = download("/stall-body.exe", ctx);
    canceller.join();
    ASSERT_TRUE(fileSeen);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("reading download: "));
    EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
    // The partial file created during the body is removed after cancellation.
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vantelo::downloader
