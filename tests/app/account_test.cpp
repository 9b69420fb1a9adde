// Sign-in, token renewal and sign-out against a loopback service, the Bearer
// rule on those requests, and overlapping changes of the state file.
#include "app/account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/bindings.h"
#include "app/news.h"
#include "service_test_support.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace svctest;

// One request as the server received it. `hadAuthorization` tells a missing header apart from an
// empty one.
struct Seen {
    std::string authorization;
    std::string contentType;
    std::string body;
    bool hadAuthorization = false;
};

// A loopback server answers login and renewal requests. Its answers are set under mu_ because the
// handlers run on the server's threads.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Post("/api/v1/login", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, login_);
            std::lock_guard lock(mu_);
            res.status = loginStatus_;
            res.set_content(loginBody_, "application/json");
        });
        s.Post("/api/v1/refresh-token", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, refresh_);
            // When a gate is set, the renewal request is recorded and then held before it is
            // answered, so a test can make another state change overlap it.
            if (refreshGate_) refreshGate_->arriveAndWait();
            std::lock_guard lock(mu_);
            res.status = refreshStatus_;
            res.set_content(refreshBody_, "application/json");
        });
        server_.start();
        app_ = makeApp(server_.url(), &host_);
    }

    // Each request is appended under the lock; the accessors below return copies so that the
    // caller reads them without the lock.
    void record(const httplib::Request& req, std::vector<Seen>& into) {
        std::lock_guard lock(mu_);
        into.push_back(Seen{req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body,
                            req.has_header("Authorization")});
    }
    void answerLogin(int status, std::string body) {
        std::lock_guard lock(mu_);
        loginStatus_ = status;
        loginBody_ = std::move(body);
    }
    void answerRefresh(int status, std::string body) {
        std::lock_guard lock(mu_);
        refreshStatus_ = status;
        refreshBody_ = std::move(body);
    }
    std::vector<Seen> logins() {
        std::lock_guard lock(mu_);
        return login_;
    }
    std::vector<Seen> refreshes() {
        std::lock_guard lock(mu_);
        return refresh_;
    }
    // Maps success to "<ok>", so one string comparison covers both outcomes.
    std::string loginError(const std::string& email, const std::string& password) {
        auto st = app_->Login(email, password);
        return st.ok() ? std::string("<ok>") : st.error().text();
    }

    testing::ScratchEnv env_;
    RecordingHost host_;
    std::unique_ptr<App> app_;
    std::mutex mu_;
    int loginStatus_ = 200;
    std::string loginBody_ = R"({"success":true,"token":"tok-1"})";
    int refreshStatus_ = 200;
    std::string refreshBody_ = R"({"token":"tok-2"})";
    std::vector<Seen> login_, refresh_;
    // Empty by default, so renewals are answered at once.
    std::unique_ptr<Gate> refreshGate_;
    // Last, so it stops (and its handlers finish) before the members they use go.
    testing::LoopbackServer server_;
};

// Whatever the HTTP status, a refusal passes the service's error text through verbatim and leaves
// the previously stored account in place.
TEST_F(AccountTest, RefusalTextIsTheServicesWhateverTheStatus) {
    storeSignIn("first@korvan.example", "first-token");
    for (int status : {401, 200, 403, 500}) {
        SCOPED_TRACE(status);
        answerLogin(status, R"({"success":false,"error":"Incorrect e-mail address or password."})");
        EXPECT_EQ(loginError("second@korvan.example", "nope"), "Incorrect e-mail address or password.");
        // The account signed in before stays signed in.
        const auto s = loadState();
        EXPECT_EQ(s.Auth.Email, "first@korvan.example");
        EXPECT_EQ(s.Auth.Token, "first-token");
    }
}

// Non-JSON, non-object or non-boolean "success" answers give "invalid server response". Success
// without a token gives "login failed", unless the service sent error text, in which case that
// text is returned. After each case the user is signed out.
TEST_F(AccountTest, AnswersThatAreNotAnAcceptance) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {502, "<html><body>Bad gateway</body></html>", "invalid server response"},
        {200, "<html><body>Sign in</body></html>", "invalid server response"},
        {200, "", "invalid server response"},
        {200, R"(["success"])", "invalid server response"},
        {200, R"({"success":"yes","token":"t"})", "invalid server response"},
        {200, R"({"success":true})", "login failed"},
        {200, R"({"success":true,"token":"","error":""})", "login failed"},
        {200, R"({"success":true,"token":"","error":"Account locked"})", "Account locked"},
        {401, R"({"success":false})", "login failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answerLogin(c.status, c.body);
        EXPECT_EQ(loginError("a@korvan.example", "pw"), c.error);
        EXPECT_FALSE(app_->GetAuthState().LoggedIn);
    }
}

TEST_F(AccountTest, AcceptedSignInStoresTheAddressAsTypedAndNeverThePassword) {
    storeSignIn("old@korvan.example", "old-token");
    const std::string email = " Mixed.Case@Korvan.example ";
    const std::string password = "s3cret-<&>-\"quoted\"";
    answerLogin(200, R"({"Success":true,"TOKEN":"tok-1","extra":[1,2]})");
    ASSERT_EQ(loginError(email, password), "<ok>");

    const auto seen = logins();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].hadAuthorization) << "the login request never carries the stored token";
    EXPECT_EQ(seen[0].contentType, "application/json");
    EXPECT_EQ(seen[0].body,
              R"({"email":" Mixed.Case@Korvan.example ","password":"s3cret-\u003c\u0026\u003e-\"quoted\""})");

    const auto s = loadState();
    EXPECT_EQ(s.Auth.Email, email);
    EXPECT_EQ(s.Auth.Token, "tok-1");
    const auto file = testing::readFile(*state::statePath());
    EXPECT_THAT(file, ::testing::Not(HasSubstr("s3cret")));
    const auto auth = app_->GetAuthState();
    EXPECT_EQ(auth.Email, email);
    EXPECT_TRUE(auth.LoggedIn);
}

// When the service is unreachable, the error starts with "contacting server: " and leaves out the
// password. When the state file cannot be read, no request is sent, and every account operation
// reports failure or a signed-out user.
TEST_F(AccountTest, SignInFailuresOfTheLauncherSide) {
    auto offline = makeApp(deadURL());
    auto st = offline->Login("a@korvan.example", "hunter2");
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().text(), StartsWith("contacting server: "));
    EXPECT_THAT(st.error().text(), ::testing::Not(HasSubstr("hunter2")));

    breakStateFile();
    st = app_->Login("a@korvan.example", "pw");
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().text(), StartsWith("loading state: "));
    EXPECT_TRUE(logins().empty()) << "nothing is sent when the state cannot be read";
    EXPECT_FALSE(app_->GetAuthState().LoggedIn);
    EXPECT_FALSE(app_->RefreshAuthToken().LoggedIn);
    EXPECT_TRUE(refreshes().empty());
    EXPECT_FALSE(app_->Logout().ok());
}

// Signing out needs no network: the unreachable app still clears both the address and the token.
TEST_F(AccountTest, LogoutForgetsLocallyWithoutTheNetwork) {
    storeSignIn("a@korvan.example", "tok");
    auto offline = makeApp(deadURL());
    ASSERT_TRUE(offline->Logout().ok());
    const auto s = loadState();
    EXPECT_EQ(s.Auth.Email, "");
    EXPECT_EQ(s.Auth.Token, "");
    EXPECT_FALSE(offline->GetAuthState().LoggedIn);
}

// A stored address without a token counts as signed out; the address is not reported and no
// renewal request is made.
TEST_F(AccountTest, AnAddressWithoutATokenIsSignedOut) {
    storeSignIn("left@korvan.example", "");
    const auto auth = app_->GetAuthState();
    EXPECT_EQ(auth.Email, "");
    EXPECT_FALSE(auth.LoggedIn);
    const auto refreshed = app_->RefreshAuthToken();
    EXPECT_FALSE(refreshed.LoggedIn);
    EXPECT_TRUE(refreshes().empty()) << "no token, no renewal request";
}

// Only 401 and 403 sign the user out, even when the 403 carries a token. Server errors, not-found
// answers, unreadable bodies and empty tokens all keep the old token. The first request, made with
// the stored token "tok", carries "Bearer tok" and an empty body.
TEST_F(AccountTest, RenewalOutcomes) {
    struct Case {
        int status;
        std::string body;
        bool signedIn;
        std::string token;  // stored afterwards
    };
    const std::vector<Case> cases = {
        {200, R"({"token":"renewed"})", true, "renewed"},
        {200, R"({"other":"x"})", true, "tok"},
        {200, R"({"token":""})", true, "tok"},
        {200, "not json", true, "tok"},
        {500, R"({"token":"ignored"})", true, "tok"},
        {404, "", true, "tok"},
        {401, "", false, ""},
        {403, R"({"token":"ignored"})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        storeSignIn("me@korvan.example", "tok");
        answerRefresh(c.status, c.body);
        const auto auth = app_->RefreshAuthToken();
        EXPECT_EQ(auth.LoggedIn, c.signedIn);
        EXPECT_EQ(auth.Email, c.signedIn ? "me@korvan.example" : "");
        const auto s = loadState();
        EXPECT_EQ(s.Auth.Token, c.token);
        EXPECT_EQ(s.Auth.Email, c.signedIn ? "me@korvan.example" : "");
    }
    const auto seen = refreshes();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    EXPECT_EQ(seen[0].body, "");
}

// A network failure during renewal keeps the sign-in and the stored token.
TEST_F(AccountTest, RenewalWithoutTheServiceKeepsTheSignIn) {
    storeSignIn("me@korvan.example", "tok");
    auto offline = makeApp(deadURL());
    const auto auth = offline->RefreshAuthToken();
    EXPECT_TRUE(auth.LoggedIn);
    EXPECT_EQ(auth.Email, "me@korvan.example");
    EXPECT_EQ(loadState().Auth.Token, "tok");
}

// The renewal's answer arrives after the seen marks were saved: both survive.
TEST_F(AccountTest, RenewalAndSeenMarksThatOverlapKeepBothChanges) {
    // The renewal is held in the handler while the seen marks 7 and 8 are saved; once released,
    // its token must land without dropping those marks.
    storeSignIn("me@korvan.example", "tok");
    refreshGate_ = std::make_unique<Gate>();
    answerRefresh(200, R"({"token":"renewed"})");
    AuthState result;
    std::thread renewal([&] { result = app_->RefreshAuthToken(); });
    ASSERT_TRUE(refreshGate_->waitArrived());
    ASSERT_TRUE(app_->MarkNewsSeen({7, 8}).ok());
    refreshGate_->open();
    renewal.join();

    EXPECT_TRUE(result.LoggedIn);
    const auto s = loadState();
    EXPECT_EQ(s.Auth.Token, "renewed");
    ASSERT_TRUE(s.SeenNewsIDs.has_value());
    EXPECT_THAT(*s.SeenNewsIDs, ::testing::UnorderedElementsAre(7, 8));
}

// Many short cycles at once: every one of them lands.
TEST_F(AccountTest, ConcurrentStateChangesAllLand) {
    storeSignIn("me@korvan.example", "tok");
    answerRefresh(200, R"({"token":"renewed"})");
    std::vector<std::thread> threads;
    // With i % 3 == 0, threads 0, 3, 6 and 9 renew; the other eight each mark their own number, so
    // 1, 2, 4, 5, 7, 8, 10 and 11 must all be stored.
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([this, i] {
            if (i % 3 == 0) {
                (void)app_->RefreshAuthToken();
            } else {
                (void)app_->MarkNewsSeen({i});
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto s = loadState();
    EXPECT_EQ(s.Auth.Token, "renewed");
    std::vector<std::int64_t> want;
    for (int i = 0; i < 12; ++i) {
        if (i % 3 != 0) want.push_back(i);
    }
    ASSERT_TRUE(s.SeenNewsIDs.has_value());
    EXPECT_THAT(*s.SeenNewsIDs, ::testing::UnorderedElementsAreArray(want));
}

// A sign-in made while an old token's renewal is refused keeps the new account.
TEST_F(AccountTest, RefusedRenewalDoesNotUndoASignInMadeMeanwhile) {
    // The 401 for the old token arrives only after the new sign-in was saved, yet the new address
    // and token remain.
    storeSignIn("old@korvan.example", "old-token");
    refreshGate_ = std::make_unique<Gate>();
    answerRefresh(401, "");
    std::thread renewal([&] { (void)app_->RefreshAuthToken(); });
    ASSERT_TRUE(refreshGate_->waitArrived());
    answerLogin(200, R"({"success":true,"token":"new-token"})");
    ASSERT_TRUE(app_->Login("new@korvan.example", "pw").ok());
    refreshGate_->open();
    renewal.join();
    const auto s = loadState();
    EXPECT_EQ(s.Auth.Email, "new@korvan.example");
    EXPECT_EQ(s.Auth.Token, "new-token");
}

// OpenRegistration sends the server's "/register" page first. The accepted addresses cover an
// upper-case scheme, user info with a port, an IPv6 host, percent-encoding and raw non-ASCII
// letters.
TEST_F(AccountTest, BrowserPagesGoThroughTheShellOnlyWhenPlainWebAddresses) {
    EXPECT_EQ(app_->GetServerURL(), server_.url());
    app_->OpenRegistration();
    const std::vector<std::string> accepted = {
        "https://docs.korvan.example/",
        "http://127.0.0.1:8787/forgot-password",
        "HTTPS://shop.korvan.example/cart?item=1&qty=2#top",
        "https://user@host.example:8443/p",
        "https://[::1]:8787/",
        "https://korvan.example/caf%C3%A9",
        "https://korvan.example/café",
    };
    const std::vector<std::string> refused = {
        "",
        "korvan.example",
        "//korvan.example/",
        "javascript:alert(1)",
        "data:text/html,<b>x</b>",
        "file:///etc/passwd",
        "ftp://korvan.example/",
        "mailto:help@korvan.example",
        "https://",
        "https:///path-only",
        "http://:80/",
        "https://korvan.example/a b",
        "https://korvan.example/\nx",
        "https://korvan.example/\x7f",
        "https://korvan.example/`id`",
        "https://korvan.example/$(id)|x",
        "https://korvan.example/\"x\"",
        "https://korvan.example/\\x",
        "https://korvan\xE2\x80\x8B.example/",  // zero-width space
        "https://korvan.example/\xE2\x80\xAE" "txt",  // right-to-left override
        "https://korvan.example/\xC2\xA0",  // no-break space
        "https://korvan.example/\xC3",      // cut UTF-8
    };
    for (const auto& u : accepted) app_->OpenURL(u);
    for (const auto& u : refused) app_->OpenURL(u);
    std::vector<std::string> want = {server_.url() + "/register"};
    want.insert(want.end(), accepted.begin(), accepted.end());
    // Refused addresses never reach the host, so its list is exactly the registration page
    // followed by the accepted addresses, in order.
    EXPECT_EQ(host_.openedURLs(), want);
}

// Through the bridge table, GetAuthState is an object with "email" and "logged_in". A successful
// Login, answered by the fixture's default body, returns no value. A refused Login fails with the
// service's text, and GetServerURL returns the bare URL string.
TEST_F(AccountTest, BridgeShapes) {
    const MethodTable table = bindMethods(*app_);
    storeSignIn("me@korvan.example", "tok");
    auto r = table.call("GetAuthState", json::Value::array());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json::write(**r), R"({"email":"me@korvan.example","logged_in":true})");
    r = table.call("Login", json::Value::array({"x@korvan.example", "pw"}));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    answerLogin(401, R"({"success":false,"error":"Nope"})");
    r = table.call("Login", json::Value::array({"x@korvan.example", "pw"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Nope");
    r = table.call("GetServerURL", json::Value::array());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(**r, server_.url());
}

}  // namespace
}  // namespace vantelo::app
