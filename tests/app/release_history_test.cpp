// GetReleaseHistory against a loopback service: records as the page gets them,
// null versus an empty list, the address's encoding, the Bearer rule and the
// texts of its failures.
#include "app/release_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bindings.h"
#include "service_test_support.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

using ::testing::StartsWith;
using namespace svctest;

class ReleaseHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get(R"(/api/v1/products/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            targets_.push_back(req.target);
            authorizations_.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization")
                                                                       : "<none>");
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        server_.start();
        app_ = makeApp(server_.url());
    }

    void answer(int status, std::string body) {
        std::lock_guard lock(mu_);
        status_ = status;
        body_ = std::move(body);
    }
    // What the page receives: the JSON text, or the rejection's text.
    std::string page(const std::string& id = "sketch", const std::string& channel = "stable") {
        const MethodTable table = bindMethods(*app_);
        auto r = table.call("GetReleaseHistory", json::Value::array({id, channel}));
        if (!r.ok()) return "error: " + r.error().text();
        return r->has_value() ? json::write(**r) : "<no value>";
    }

    testing::ScratchEnv env_;
    std::unique_ptr<App> app_;
    std::mutex mu_;
    int status_ = 200;
    std::string body_;
    std::vector<std::string> targets_, authorizations_;
    // Last, so it stops (and its handlers finish) before the members they use go.
    testing::LoopbackServer server_;
};

TEST_F(ReleaseHistoryTest, ItemsKeepOrderOffsetsAndLeaveOutEmptyTexts) {
    answer(200, R"({"items":[
        {"version":"1.3.0","channel":"beta","published_at":"2025-03-05T20:30:00+11:00","release_notes":"notes","known_issues":"issues"},
        {"Version":"1.4.0","CHANNEL":"beta","published_at":"2025-03-05T09:30:00.500Z","release_notes":"","known_issues":null,"extra":1},
        {"version":"0.1","published_at":null}
      ],"next":"ignored"})");
    // Keys match regardless of case. Empty or null release_notes and known_issues are dropped, a
    // missing channel becomes "", and unknown keys vanish. Timestamps keep their own offset,
    // trailing fraction zeros go (.500Z becomes .5Z), and a null date becomes the zero time.
    EXPECT_EQ(page(),
              R"([{"version":"1.3.0","channel":"beta","published_at":"2025-03-05T20:30:00+11:00","release_notes":"notes",)"
              R"("known_issues":"issues"},)"
              R"({"version":"1.4.0","channel":"beta","published_at":"2025-03-05T09:30:00.5Z"},)"
              R"({"version":"0.1","channel":"","published_at":"0001-01-01T00:00:00Z"}])");
}

TEST_F(ReleaseHistoryTest, NoItemsIsNullAndEmptyItemsIsAnEmptyList) {
    // A missing items key, a null items list or a null body all come out as JSON null, while an
    // empty list stays []. Text after the first JSON value is ignored.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"items":[]})", "[]"},
        {R"({})", "null"},
        {R"({"items":null})", "null"},
        {"null", "null"},
        {R"({"items":[]} trailing text)", "[]"},
    };
    for (const auto& [body, want] : cases) {
        SCOPED_TRACE(body);
        answer(200, body);
        EXPECT_EQ(page(), want);
    }
}

TEST_F(ReleaseHistoryTest, FailureTexts) {
    // Every status other than 200 gives "server returned" with the code, whatever the body, and
    // 401 is treated the same way. With 200, a date-only timestamp or a numeric version fails to
    // parse.
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {404, R"({"error":"unknown product"})", "error: server returned 404"},
        {503, "<html>maintenance</html>", "error: server returned 503"},
        {502, "", "error: server returned 502"},
        {401, "", "error: server returned 401"},
        {200, "", "error: parsing response: "},
        {200, "<html>", "error: parsing response: "},
        {200, R"({"items":{}})", "error: parsing response: "},
        {200, R"({"items":[{"published_at":"2025-03-05"}]})", "error: parsing response: "},
        {200, R"({"items":[{"version":3}]})", "error: parsing response: "},
    };
    for (const auto& [status, body, want] : cases) {
        SCOPED_TRACE(body);
        answer(status, body);
        // A wanted text ending in a space is a prefix, since the parser supplies the rest.
        if (want.back() == ' ') {
            EXPECT_THAT(page(), StartsWith(want));
        } else {
            EXPECT_EQ(page(), want);
        }
    }
    // With nothing listening, the error names the contact step.
    auto offline = makeApp(deadURL());
    auto r = offline->GetReleaseHistory("sketch", "stable");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("contacting server: "));

    // State is read for each call, and a folder in its place stops the call with a loading error.
    breakStateFile();
    r = app_->GetReleaseHistory("sketch", "stable");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("loading state: "));
}

// Four calls follow: three signed out, then one after storing a token, each recording its target
// and header.
TEST_F(ReleaseHistoryTest, AddressIsEncodedAndBearerFollowsTheStoredToken) {
    answer(200, R"({"items":[]})");
    page("Sketch_2.0-x~y", "beta");
    page("a b/c?d#e%", "stable&x=1");
    page("ünï", "");
    storeSignIn("me@korvan.example", "tok");
    page();
    std::lock_guard lock(mu_);
    ASSERT_EQ(targets_.size(), 4u);
    EXPECT_EQ(targets_[0], "/api/v1/products/Sketch_2.0-x~y/release-history?channel=beta");
    // The id and the channel are percent-encoded as single path and query parts. Space, /, ?, #,
    // %, & and = become escapes, while letters, digits, underscore, dot, hyphen and tilde stay as
    // they are.
    EXPECT_EQ(targets_[1], "/api/v1/products/a%20b%2Fc%3Fd%23e%25/release-history?channel=stable%26x%3D1");
    // Non-ASCII letters are encoded as their UTF-8 bytes, two escapes per letter here.
    EXPECT_EQ(targets_[2], "/api/v1/products/%C3%BCn%C3%AF/release-history?channel=");
    // Only the request made after storeSignIn carries a Bearer header.
    EXPECT_EQ(authorizations_[0], "<none>");
    EXPECT_EQ(authorizations_[3], "Bearer tok");
}

}  // namespace
}  // namespace vantelo::app
