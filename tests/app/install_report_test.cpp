// reportInstall against a loopback service: who is reported, the body's exact
// form, and the report's own time limit on a context of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/account.h"
#include "service_test_support.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

using namespace svctest;
using namespace std::chrono_literals;

// One recorded report request: its Authorization and Content-Type headers and its raw body.
struct Report {
    std::string authorization;
    std::string contentType;
    std::string body;
};

class InstallReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Delay and status are copied under the lock, and the wait happens outside it, so
        // reports() and other requests are not blocked meanwhile. A zero status_ leaves the
        // response's default status. The report is recorded only after the wait.
        server_.server().Post("/api/v1/report-install", [this](const httplib::Request& req, httplib::Response& res) {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(mu_);
                delay = delay_;
                status_ == 0 ? void() : void(res.status = status_);
            }
            // waitFor returns early once stop_ is cancelled in TearDown, so a 60 s stall does not
            // hold up the server's shutdown.
            if (delay.count() > 0) stall_.waitFor(delay);
            std::lock_guard lock(mu_);
            reports_.push_back(Report{req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                                      req.body});
            res.set_content(R"({"ok":true})", "application/json");
        });
        server_.start();
    }
    void TearDown() override { stop_.cancel(); }

    std::vector<Report> reports() {
        std::lock_guard lock(mu_);
        return reports_;
    }

    testing::ScratchEnv env_;
    CancelableContext stop_ = withCancel(Context::background());
    Context& stall_ = stop_.ctx;  // handlers that stall end with the test
    std::mutex mu_;
    int status_ = 0;
    std::chrono::milliseconds delay_{0};
    std::vector<Report> reports_;
    // Last, so it stops (and its handlers finish) before the members they use go.
    testing::LoopbackServer server_;
};

// Nothing is reported without a stored sign-in, nor with an email but an empty token.
TEST_F(InstallReportTest, NothingIsSentWhileSignedOut) {
    auto app = makeApp(server_.url());
    app->reportInstall("sketch", "1.2.0");
    storeSignIn("me@korvan.example", "");
    app->reportInstall("sketch", "1.2.0");
    EXPECT_TRUE(reports().empty());
}

TEST_F(InstallReportTest, ChannelAndProductFromTheInstalledID) {
    storeSignIn("me@korvan.example", "tok");
    auto app = makeApp(server_.url());
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"sketch", "1.2.0", R"({"channel":"stable","product_id":"sketch","version":"1.2.0"})"},
        {"sketch:beta", "1.3.0-beta.1", R"({"channel":"beta","product_id":"sketch","version":"1.3.0-beta.1"})"},
        {"sketch:BETA", "1.0", R"({"channel":"stable","product_id":"sketch:BETA","version":"1.0"})"},
        {":beta", "1", R"({"channel":"beta","product_id":"","version":"1"})"},
        {"beta", "1", R"({"channel":"stable","product_id":"beta","version":"1"})"},
        {"a:beta:beta", "<1&2>", R"({"channel":"beta","product_id":"a:beta","version":"\u003c1\u00262\u003e"})"},
    };
    for (const auto& [id, version, body] : cases) app->reportInstall(id, version);
    const auto got = reports();
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::get<0>(cases[i]));
        EXPECT_EQ(got[i].body, std::get<2>(cases[i]));
        EXPECT_EQ(got[i].authorization, "Bearer tok");
        EXPECT_EQ(got[i].contentType, "application/json");
    }
}

// A refused (401) or failing (500) report is still received, but ends without an error. The 401
// does not sign the user out.
TEST_F(InstallReportTest, RefusalsAndErrorsEndTheReportQuietly) {
    storeSignIn("me@korvan.example", "tok");
    auto app = makeApp(server_.url());
    for (int status : {401, 500}) {
        {
            std::lock_guard lock(mu_);
            status_ = status;
        }
        app->reportInstall("sketch", "1.2.0");
    }
    EXPECT_EQ(reports().size(), 2u);
    EXPECT_TRUE(app->GetAuthState().LoggedIn);
    // With nothing listening at deadURL, the report must still return to the caller.
    makeApp(deadURL())->reportInstall("sketch", "1.2.0");
}

TEST_F(InstallReportTest, OwnTenSecondLimitAndNotTheApplicationsContext) {
    storeSignIn("me@korvan.example", "tok");
    // The application's context has already ended: the report goes out anyway.
    auto ended = withCancel(Context::background());
    ended.cancel();
    // The app is built on a context that is already cancelled.
    auto app = makeApp(server_.url(), nullptr, ended.ctx);
    app->reportInstall("sketch", "1.2.0");
    EXPECT_EQ(reports().size(), 1u);

    // A service that does not answer: abandoned after 10 seconds, well before
    // the shared client's 30.
    {
        std::lock_guard lock(mu_);
        delay_ = 60s;
    }
    const auto start = std::chrono::steady_clock::now();
    app->reportInstall("sketch", "1.2.0");
    const auto took = std::chrono::steady_clock::now() - start;
    // With a 60 s stall, the call must end between 9.5 s and 20 s: its own 10 s limit, with
    // margin, and clearly short of the shared 30 s.
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace vantelo::app
