// The news calls against a loopback service: conversion of the feed, unread
// marks, the seen set, views and reactions, and the texts of their failures.
#include "app/news.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account.h"
#include "app/bindings.h"
#include "service_test_support.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using namespace svctest;

// Holds one request as the handler saw it. hadAuthorization separates a missing header from one
// that is present but empty.
struct Hit {
    std::string method;
    std::string target;
    std::string authorization;
    bool hadAuthorization = false;
    std::string contentType;
    std::string body;
};

class NewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Handlers run on the server's threads, so recording and answering happen under mu_.
        // Status and body are read at request time, which lets answer() change the reply between
        // calls.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            hits_.push_back(Hit{req.method, req.target, req.get_header_value("Authorization"),
                                req.has_header("Authorization"), req.get_header_value("Content-Type"), req.body});
            res.status = status_;
            res.set_content(body_, "application/json");
        };
        server_.server().Get("/api/news", handler);
        // The id pattern allows a leading minus, and one handler serves both the view and the
        // react endpoints.
        server_.server().Post(R"(/api/news/(-?\d+)/(view|react))", handler);
        server_.start();
        // The App is aimed at the loopback server, with background tasks off and a notifier that
        // reports nothing.
        app_ = makeApp(server_.url());
    }

    void answer(int status, std::string body) {
        std::lock_guard lock(mu_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<Hit> hits() {
        std::lock_guard lock(mu_);
        return hits_;
    }
    // When the call errs, this fails the test but still returns an empty list.
    std::vector<NewsItem> news() {
        auto r = app_->GetNews();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : std::vector<NewsItem>{};
    }
    // "<ok>" stands in for success, so an equality check against an error text fails visibly.
    std::string newsError() {
        auto r = app_->GetNews();
        return r.ok() ? "<ok>" : r.error().text();
    }

    testing::ScratchEnv env_;
    std::unique_ptr<App> app_;
    std::mutex mu_;
    int status_ = 200;
    std::string body_ = R"({"items":[]})";
    std::vector<Hit> hits_;
    // Last, so it stops (and its handlers finish) before the members they use go.
    testing::LoopbackServer server_;
};

// Four items exercise conversion. The first is full. The second has null reaction counts and an
// empty min_role. The third has a null date and notify false. The fourth repeats id 3 and spells
// its tags key as Tags. An unknown top-level key is present too.
const char* kFeed = R"({"items":[
  {"id":3,"title":"Third","body":"**b**","published_at":"2025-03-04T23:30:00-05:00","notify":true,
   "tags":["release","beta"],"view_count":12,"reaction_counts":{"🎉":2,"👍":1},"my_reaction":"🎉","min_role":"insider"},
  {"id":9,"title":"Older but first","published_at":"2024-01-02T03:04:05.123456789+14:00","notify":true,
   "reaction_counts":null,"min_role":""},
  {"id":1,"title":"Quiet","published_at":null,"notify":false},
  {"id":3,"title":"Same id again","published_at":"2025-12-31T23:59:59Z","notify":true,"Tags":[]}
], "unknown":"ignored"})";

TEST_F(NewsTest, FeedReachesThePageInTheServicesOrderWithDisplayDates) {
    answer(200, kFeed);
    const auto items = news();
    ASSERT_EQ(items.size(), 4u);
    // The page gets the service's order, not one sorted by date or id, and the repeated id stays a
    // separate item.
    EXPECT_EQ(items[0].ID, 3);
    EXPECT_EQ(items[1].ID, 9);
    EXPECT_EQ(items[2].ID, 1);
    EXPECT_EQ(items[3].Title, "Same id again");
    // The date in the timestamp's own offset: 04:30 UTC on the fifth is still the fourth.
    EXPECT_EQ(items[0].PublishedAt, "4 Mar 2025");
    EXPECT_EQ(items[1].PublishedAt, "2 Jan 2024");
    // A null date becomes the zero time, shown as 1 Jan 0001.
    EXPECT_EQ(items[2].PublishedAt, "1 Jan 0001");
    EXPECT_EQ(items[3].PublishedAt, "31 Dec 2025");

    // The same items as the page receives them.
    const MethodTable table = bindMethods(*app_);
    auto r = table.call("GetNews", json::Value::array());
    ASSERT_TRUE(r.ok());
    const json::Value& page = **r;
    EXPECT_EQ(json::write(page[0]),
              R"({"id":3,"title":"Third","body":"**b**","published_at":"4 Mar 2025","notify":true,"is_new":true,)"
              R"("tags":["release","beta"],"view_count":12,"reaction_counts":{"🎉":2,"👍":1},"my_reaction":"🎉",)"
              R"("min_role":"insider"})");
    // Missing tags stay null, while Tags with a capital T still fills tags, so key matching
    // ignores case. Null or missing reaction counts become an empty object, and an empty min_role
    // is left out.
    EXPECT_TRUE(page[1]["tags"].is_null());
    EXPECT_EQ(page[1]["reaction_counts"], json::Value::object());
    EXPECT_FALSE(page[1].contains("min_role"));
    EXPECT_EQ(page[2]["reaction_counts"], json::Value::object());
    EXPECT_EQ(page[3]["tags"], json::Value::array());
}

TEST_F(NewsTest, UnreadMarksFollowNotifyAndTheSeenSet) {
    answer(200, kFeed);
    auto items = news();
    EXPECT_TRUE(items[0].IsNew);
    EXPECT_TRUE(items[1].IsNew);
    EXPECT_FALSE(items[2].IsNew) << "notify false is never new";

    // Id 3 was new before this call. Id 1 never was, because its notify is false.
    ASSERT_TRUE(app_->MarkNewsSeen({3, 1}).ok());
    items = news();
    EXPECT_FALSE(items[0].IsNew);
    EXPECT_TRUE(items[1].IsNew);
    EXPECT_FALSE(items[2].IsNew);
    EXPECT_FALSE(items[3].IsNew) << "a seen ID is seen wherever it appears";
}

TEST_F(NewsTest, SeenSetIsAUnionWithoutRepeats) {
    {
        state::UpdateLock lock;
        auto s = state::Load();
        // Seeds the saved set with a repeated 5, holding state::UpdateLock across the load and the
        // save.
        s->SeenNewsIDs = std::vector<std::int64_t>{5, 2, 5};
        ASSERT_TRUE(state::Save(*s).ok());
    }
    ASSERT_TRUE(app_->MarkNewsSeen({2, 3, 3, 99, 5}).ok());
    auto ids = *loadState().SeenNewsIDs;
    // The saved {5, 2, 5} merged with {2, 3, 3, 99, 5}, repeats dropped, gives {2, 3, 5, 99}.
    // Order is not checked.
    EXPECT_THAT(ids, UnorderedElementsAre(2, 3, 5, 99));

    // An empty call still writes the file.
    std::filesystem::remove(*state::statePath());
    ASSERT_TRUE(app_->MarkNewsSeen({}).ok());
    EXPECT_TRUE(std::filesystem::exists(*state::statePath()));

    // A folder in place of the state file makes the merge fail to load, and MarkNewsSeen reports
    // that as an error.
    breakStateFile();
    EXPECT_FALSE(app_->MarkNewsSeen({1}).ok());
}

// The first request goes out with no Authorization header at all. The second carries the stored
// token as a Bearer value.
TEST_F(NewsTest, BearerOnlyWhileSignedIn) {
    answer(200, R"({"items":[]})");
    EXPECT_TRUE(news().empty());
    storeSignIn("me@korvan.example", "tok");
    EXPECT_TRUE(news().empty());
    const auto seen = hits();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].hadAuthorization);
    EXPECT_EQ(seen[1].authorization, "Bearer tok");
}

TEST_F(NewsTest, FeedFailures) {
    storeSignIn("me@korvan.example", "tok");
    struct Case {
        int status;
        std::string body;
        std::string error;  // whole text, or a prefix ending in ": "
    };
    // Any status other than 200 gives the same text whatever the body. With 200, parsing fails for
    // a body that is not JSON, a date not in timestamp form, a string id, or items given as an
    // object.
    const std::vector<Case> cases = {
        {500, kFeed, "news server returned 500"},
        {401, R"({"error":"expired"})", "news server returned 401"},
        {503, "<html>maintenance</html>", "news server returned 503"},
        {200, "<html>", "parsing news: "},
        {200, "", "parsing news: "},
        {200, R"({"items":[{"id":1,"published_at":"5 Mar 2025"}]})", "parsing news: "},
        {200, R"({"items":[{"id":"1"}]})", "parsing news: "},
        {200, R"({"items":{}})", "parsing news: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer(c.status, c.body);
        // A wanted text ending in a space is a prefix whose rest comes from the parser, so only
        // the start is compared.
        if (c.error.back() == ' ') {
            EXPECT_THAT(newsError(), StartsWith(c.error));
        } else {
            EXPECT_EQ(newsError(), c.error);
        }
    }
    EXPECT_TRUE(app_->GetAuthState().LoggedIn) << "a refused token here signs nobody out";

    // A body without items is an empty feed, not an error.
    answer(200, R"({})");
    EXPECT_TRUE(news().empty());
    // With nothing listening, the failure comes from sending the request and carries its own
    // prefix.
    auto offline = makeApp(deadURL());
    auto r = offline->GetNews();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("fetching news: "));
}

// With an unreadable state file, GetNews succeeds with no items and ReactToNews treats the user as
// signed out. The empty hit list shows neither call reached the server.
TEST_F(NewsTest, UnreadableStateGivesAnEmptyFeedAndNoReactions) {
    breakStateFile();
    auto r = app_->GetNews();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
    auto react = app_->ReactToNews(1, "👍");
    ASSERT_FALSE(react.ok());
    EXPECT_EQ(react.error().text(), "not authenticated");
    EXPECT_TRUE(hits().empty());
}

TEST_F(NewsTest, ViewsArePostedWithoutBodyAndTheAnswerIgnored) {
    // The 500 answer is never reported, because RecordNewsView gives no result to check.
    answer(500, "broken");
    app_->RecordNewsView(42);
    storeSignIn("me@korvan.example", "tok");
    app_->RecordNewsView(42);
    const auto seen = hits();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& h : seen) {
        EXPECT_EQ(h.method, "POST");
        // A fixed source query is added to every view address.
        EXPECT_EQ(h.target, "/api/news/42/view?source=vantelo");
        EXPECT_EQ(h.body, "");
    }
    EXPECT_FALSE(seen[0].hadAuthorization);
    EXPECT_EQ(seen[1].authorization, "Bearer tok");
    // Against a dead address the call still returns normally.
    makeApp(deadURL())->RecordNewsView(42);  // returns, reports nothing
}

TEST_F(NewsTest, Reactions) {
    auto r = app_->ReactToNews(7, "👍");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "not authenticated");
    EXPECT_TRUE(hits().empty()) << "signed out: nothing is sent";

    storeSignIn("me@korvan.example", "tok");
    // The reaction reply is handed back as parsed JSON without conversion, so a fractional count
    // and an unknown null field both survive.
    answer(200, R"({"my_reaction":"👍","reaction_counts":{"👍":3,"🎉":1.5},"extra":null})");
    r = app_->ReactToNews(7, "👍");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(json::write(*r), R"({"my_reaction":"👍","reaction_counts":{"👍":3,"🎉":1.5},"extra":null})");
    auto seen = hits();
    ASSERT_EQ(seen.size(), 1u);
    // The reaction goes to the react endpoint as a JSON body holding the emoji under a single key.
    EXPECT_EQ(seen[0].target, "/api/news/7/react");
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    EXPECT_EQ(seen[0].contentType, "application/json");
    EXPECT_EQ(seen[0].body, R"({"emoji":"👍"})");

    // An empty emoji withdraws, and is sent as it is.
    answer(200, R"({"my_reaction":"","reaction_counts":{}})");
    ASSERT_TRUE(app_->ReactToNews(7, "").ok());
    EXPECT_EQ(hits().back().body, R"({"emoji":""})");

    // A 401 here gives a plain status text and leaves the sign-in in place.
    answer(401, R"({"error":"expired"})");
    r = app_->ReactToNews(7, "👍");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "server returned 401");
    EXPECT_TRUE(app_->GetAuthState().LoggedIn);

    // Non-JSON text, an empty body and an array instead of an object each fail with a text other
    // than the status one.
    for (const char* body : {"not json", "", R"(["a"])"}) {
        SCOPED_TRACE(body);
        answer(200, body);
        r = app_->ReactToNews(7, "👍");
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().text(), ::testing::Not(StartsWith("server returned")));
    }
}

}  // namespace
}  // namespace vantelo::app
