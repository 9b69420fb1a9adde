// The local web service with its demo data, driven through the launcher's own
// calls: accounts and tokens, audience-limited news, per-user reactions and
// views, install reports, release histories, faults, and the executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <httplib.h>

#include "app/account.h"
#include "app/news.h"
#include "app/release_history.h"
#include "app/service_test_support.h"
#include "catalog/manifest.h"
#include "service.h"
#include "support/scratch_env.h"

// Declared here so posix_spawn can hand the test's own environment, including what the scratch
// environment sets, to the spawned executable.
extern char** environ;

namespace vantelo {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace app::svctest;
namespace fs = std::filesystem;

// Each test gets its own service instance, started on a background thread over the demo data
// folder and a scratch files folder, and an app pointed at it. TearDown stops the service so the
// next test starts a new one.
class DevServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the service is built, so the 1234 bytes are what the manifest reports as
        // the ledger size and what a download returns.
        testing::writeFile(env_.root() / "files" / "korvan-ledger-3.1.0.msi", std::string(1234, 'x'));
        devservice::ServiceOptions o;
        o.dataDir = VANTELO_DEVSERVICE_DATA;
        o.filesDir = env_.root() / "files";
        service_ = std::make_unique<devservice::DevService>(o);
        service_->startInBackground();
        // The app is made only after the service has started, from the base URL the service
        // reports.
        app_ = makeApp(service_->baseURL());
    }
    void TearDown() override { service_->stop(); }

    // Folds success and failure into one string, "<ok>" or the error text, so a test can compare
    // either outcome with a single EXPECT_EQ.
    std::string loginError(const std::string& email, const std::string& password) {
        auto st = app_->Login(email, password);
        return st.ok() ? "<ok>" : st.error().text();
    }
    // A failed fetch records a non-fatal failure and gives an empty list, so callers such as
    // item() carry on and simply find nothing.
    std::vector<app::NewsItem> news() {
        auto r = app_->GetNews();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : std::vector<app::NewsItem>{};
    }
    // Fetches the whole list again on every call, so counts read after a reaction or view are
    // current. Returns nullopt when the signed-in user, or an anonymous one, cannot see the item.
    std::optional<app::NewsItem> item(std::int64_t id) {
        for (auto& i : news()) {
            if (i.ID == id) return i;
        }
        return std::nullopt;
    }
    // Adds the X-Devservice-Admin header that the /_admin routes require; without it FaultSwitches
    // gets 403. Any method other than GET is sent as a POST with a JSON body.
    httplib::Result admin(const std::string& method, const std::string& path, const std::string& body = "") {
        httplib::Client c(service_->baseURL());
        httplib::Headers h{{"X-Devservice-Admin", "1"}};
        if (method == "GET") return c.Get(path.c_str(), h);
        return c.Post(path.c_str(), h, body, "application/json");
    }

    testing::ScratchEnv env_;
    std::unique_ptr<devservice::DevService> service_;
    std::unique_ptr<app::App> app_;
};

TEST_F(DevServiceTest, AccountsTokensAndAudiences) {
    // A wrong password and an unknown address give the same message; only the suspended account
    // gets a different one.
    EXPECT_EQ(loginError("demo@korvan.example", "wrong"), "Incorrect e-mail address or password.");
    EXPECT_EQ(loginError("nobody@korvan.example", "korvan-demo"), "Incorrect e-mail address or password.");
    EXPECT_EQ(loginError("suspended@korvan.example", "korvan-suspended"),
              "This account has been suspended. Please contact support.");

    auto anonymous = news();
    EXPECT_FALSE(item(105).has_value()) << "insiders only";
    // Anonymous users see 6 items, with the insider item 105 not among them.
    EXPECT_EQ(anonymous.size(), 6u);

    // The address is typed in mixed case and still signs in; the auth state keeps the spelling as
    // typed.
    ASSERT_EQ(loginError("Insider@Korvan.example", "korvan-insider"), "<ok>");
    EXPECT_EQ(app_->GetAuthState().Email, "Insider@Korvan.example");
    auto insider = item(105);
    ASSERT_TRUE(insider.has_value());
    EXPECT_EQ(insider->MinRole, "insider");
    EXPECT_FALSE(item(104).has_value()) << "staff only";

    // Renewal rotates the token: the old one is refused from then on.
    const std::string first = loadState().Auth.Token;
    EXPECT_TRUE(app_->RefreshAuthToken().LoggedIn);
    const std::string second = loadState().Auth.Token;
    EXPECT_NE(first, second);
    // A renewed token is 64 characters long.
    EXPECT_EQ(second.size(), 64u);
    httplib::Client c(service_->baseURL());
    // The old token is sent with a bare client, bypassing the app, to show the service itself
    // refuses it.
    auto old = c.Post("/api/v1/refresh-token", httplib::Headers{{"Authorization", "Bearer " + first}}, "", "text/plain");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);

    // A suspended account's renewal is refused with 403, which signs out.
    ASSERT_TRUE(admin("POST", "/_admin/suspend", R"({"email":"insider@korvan.example"})"));
    const auto after = app_->RefreshAuthToken();
    EXPECT_FALSE(after.LoggedIn);
    EXPECT_EQ(loadState().Auth.Email, "");
}

TEST_F(DevServiceTest, ReactionsAndViewsCountPerUser) {
    ASSERT_EQ(loginError("demo@korvan.example", "korvan-demo"), "<ok>");
    const auto before = item(107);
    ASSERT_TRUE(before.has_value());
    // Demo data already holds reactions, so counts are checked relative to this seeded value. at()
    // throws if the demo item has no such emoji.
    const auto seeded = before->ReactionCounts.at("🎉");

    auto r = app_->ReactToNews(107, "🎉");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ((*r)["my_reaction"], "🎉");
    EXPECT_EQ((*r)["reaction_counts"]["🎉"], seeded + 1);
    // Reacting again with the same emoji leaves the count at seeded + 1: one reaction per user.
    ASSERT_TRUE(app_->ReactToNews(107, "🎉").ok());
    EXPECT_EQ(item(107)->ReactionCounts.at("🎉"), seeded + 1) << "one reaction per user";
    EXPECT_EQ(item(107)->MyReaction, "🎉");

    auto rejected = app_->ReactToNews(107, "🦄");
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().text(), "server returned 400");
    // Item 105 is insider-only, so for the demo user it answers 404 rather than 403.
    rejected = app_->ReactToNews(105, "🎉");
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().text(), "server returned 404") << "an item the user cannot see";

    ASSERT_EQ(loginError("insider@korvan.example", "korvan-insider"), "<ok>");
    ASSERT_TRUE(app_->ReactToNews(107, "🎉").ok());
    EXPECT_EQ(item(107)->ReactionCounts.at("🎉"), seeded + 2);
    // An empty reaction removes this user's reaction, taking the count from seeded + 2 back to
    // seeded + 1.
    ASSERT_TRUE(app_->ReactToNews(107, "").ok());
    EXPECT_EQ(item(107)->ReactionCounts.at("🎉"), seeded + 1);
    EXPECT_EQ(item(107)->MyReaction, "");

    const auto views = item(106)->ViewCount;
    app_->RecordNewsView(106);
    app_->RecordNewsView(106);
    EXPECT_EQ(item(106)->ViewCount, views + 1) << "a signed-in user counts once";
    ASSERT_TRUE(app_->Logout().ok());
    app_->RecordNewsView(106);
    app_->RecordNewsView(106);
    // After logout each view counts: one signed-in view plus two anonymous ones gives views + 3.
    EXPECT_EQ(item(106)->ViewCount, views + 3);

    auto signedOut = app_->ReactToNews(107, "🎉");
    ASSERT_FALSE(signedOut.ok());
    // Refused by the app before any request is made, with its own "not authenticated" text.
    EXPECT_EQ(signedOut.error().text(), "not authenticated");
}

TEST_F(DevServiceTest, InstallReportsAreRecordedForTheSignedInUser) {
    // Made while signed out, so it is not recorded, and the list below holds exactly one report.
    app_->reportInstall("sketch", "1.2.0");  // signed out: nothing
    ASSERT_EQ(loginError("demo@korvan.example", "korvan-demo"), "<ok>");
    app_->reportInstall("sketch:beta", "1.3.0-beta.1");
    auto res = admin("GET", "/_admin/install-reports");
    ASSERT_TRUE(res);
    const auto reports = json::parseFirst(res->body);
    ASSERT_TRUE(reports.ok());
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ((*reports)[0]["email"], "demo@korvan.example");
    EXPECT_EQ((*reports)[0]["product_id"], "sketch");
    // The "sketch:beta" id was split at the colon into product "sketch" and channel "beta".
    EXPECT_EQ((*reports)[0]["channel"], "beta");
    EXPECT_EQ((*reports)[0]["version"], "1.3.0-beta.1");
}

TEST_F(DevServiceTest, ReleaseHistoriesNewestFirst) {
    auto beta = app_->GetReleaseHistory("sketch", "beta");
    ASSERT_TRUE(beta.ok()) << beta.error().text();
    ASSERT_TRUE(beta->has_value());
    std::vector<std::string> versions;
    for (const auto& r : **beta) versions.push_back(r.Version);
    EXPECT_THAT(versions, ElementsAre("1.3.0-beta.1", "1.2.0-beta.2", "1.2.0-beta.1"));
    EXPECT_EQ((**beta)[0].PublishedAt.format(), "2025-03-05T20:30:00+11:00");

    auto stable = app_->GetReleaseHistory("sketch", "stable");
    ASSERT_TRUE(stable.ok());
    // Checks each adjacent pair, so any release newer than the one before it fails, while equal
    // times are allowed.
    for (std::size_t i = 1; i < (*stable)->size(); ++i) {
        EXPECT_FALSE((**stable)[i].PublishedAt > (**stable)[i - 1].PublishedAt) << i;
    }
    auto unknown = app_->GetReleaseHistory("nothing", "stable");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "server returned 404");
}

TEST_F(DevServiceTest, DemoManifestMatchesTheDemoFiles) {
    HttpClient client;
    auto m = catalog::Fetch(Context::background(), client, service_->baseURL() + "/api/manifest", "");
    ASSERT_TRUE(m.ok()) << m.error().text();
    std::map<std::string, const catalog::Product*> byID;
    for (const auto& p : m->Products) byID[p.ID] = &p;
    ASSERT_EQ(byID.size(), 4u);
    const auto& sketch = *byID.at("sketch");
    ASSERT_NE(sketch.LatestByChannel("stable"), nullptr);
    ASSERT_NE(sketch.LatestByChannel("beta"), nullptr);
    EXPECT_EQ(sketch.LatestByChannel("beta")->Version, "1.3.0-beta.1");
    EXPECT_EQ(sketch.LatestByChannel("stable")->DownloadURL,
              service_->baseURL() + "/files/korvan-sketch-setup-1.2.0.exe");
    EXPECT_FALSE(sketch.LatestByChannel("stable")->InstallerArgs.empty());
    const auto& tiles = *byID.at("tiles");
    EXPECT_EQ(tiles.LatestByChannel("stable"), nullptr);
    // A braced product code rather than a display name, which detector lookups match by key name.
    EXPECT_EQ(tiles.WindowsDisplayName, "{5B0E4C1A-7D2F-4E8B-9C3A-1F2E3D4C5B6A}");
    EXPECT_EQ(byID.at("castaro")->Name, "Vantelo");
    const auto* ledger = byID.at("ledger")->LatestByChannel("stable");
    ASSERT_NE(ledger, nullptr);
    // 1234 comes from the file SetUp wrote, not from the manifest data.
    EXPECT_EQ(ledger->SizeBytes, 1234) << "sizes of the files actually served";

    HttpRequest get;
    get.url = ledger->DownloadURL;
    auto file = client.send(Context::background(), get);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body.size(), 1234u);
    get.url = service_->baseURL() + "/uploads/news/welcome.png";
    EXPECT_EQ(client.send(Context::background(), get)->status, 200);
    // Percent-encoded slashes and dot segments that would reach outside the served folders must
    // answer 404.
    for (const char* escape : {"/files/..%2Fdata%2Fmanifest.json", "/uploads/..%2Fmanifest.json", "/files/%2Fetc%2Fpasswd"}) {
        get.url = service_->baseURL() + escape;
        EXPECT_EQ(client.send(Context::background(), get)->status, 404) << escape;
    }
}

TEST_F(DevServiceTest, FaultSwitches) {
    auto fault = [&](const std::string& proc) {
        std::string error;
        // Specs read "path:mode" with an optional argument. An ASSERT inside this lambda returns
        // only from the lambda, not from the test.
        auto f = devservice::faultFromSpec(proc, error);
        ASSERT_TRUE(f.has_value()) << error;
        f->times = 1;
        service_->faults().add(*f);
    };
    auto newsError = [&] {
        auto r = app_->GetNews();
        return r.ok() ? std::string("<ok>") : r.error().text();
    };
    fault("/api/news:status:503");
    EXPECT_EQ(newsError(), "news server returned 503");
    EXPECT_EQ(newsError(), "<ok>") << "a fault for one request is gone after it";
    fault("/api/news:drop");
    EXPECT_THAT(newsError(), StartsWith("fetching news: "));
    fault("/api/news:broken");
    EXPECT_THAT(newsError(), StartsWith("parsing news: "));
    fault("/api/news:cutoff");
    EXPECT_THAT(newsError(), StartsWith("fetching news: "));
    // The slow mode delays the reply by 300 ms but still succeeds.
    fault("/api/news:slow:300");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(newsError(), "<ok>");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    fault("/api/manifest:status:502");
    HttpClient client;
    auto m = catalog::Fetch(Context::background(), client, service_->baseURL() + "/api/manifest", "");
    ASSERT_FALSE(m.ok());
    // A 502 on the manifest becomes the catalog's maintenance text rather than a status message.
    EXPECT_EQ(m.error().text(), catalog::kMaintenanceText);

    // Switched on over HTTP too, but only with the administration header.
    httplib::Client c(service_->baseURL());
    auto refused = c.Post("/_admin/faults", R"({"path":"/api/news","mode":"status","status":503})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // The refused request added no fault: news still loads.
    EXPECT_EQ(newsError(), "<ok>");
    auto on = admin("POST", "/_admin/faults", R"({"path":"/api/news","mode":"status","status":503})");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->status, 201);
    EXPECT_EQ(newsError(), "news server returned 503");
    // The fault added over HTTP stays on across both requests until the DELETE below clears it.
    EXPECT_EQ(newsError(), "news server returned 503");
    httplib::Client d(service_->baseURL());
    ASSERT_TRUE(d.Delete("/_admin/faults", httplib::Headers{{"X-Devservice-Admin", "1"}}));
    EXPECT_EQ(newsError(), "<ok>");
}

// The executable as the run script starts it: options, demo data, a fault from
// the command line, and a clean stop on SIGTERM.
TEST(DevServiceExecutable, ServesTheDemoDataOnTheGivenPort) {
    testing::ScratchEnv env;
    int port = 0;
    {
        // A throwaway loopback server picks a free port; it is released at the end of the block so
        // the executable can bind it.
        testing::LoopbackServer probe;
        probe.start();
        port = probe.port();
    }
    const std::string portText = std::to_string(port);
    const std::string stateFile = (env.root() / "runtime.json").string();
    std::vector<std::string> args = {VANTELO_DEVSERVICE_EXE, "--port", portText, "--data", VANTELO_DEVSERVICE_DATA,
                                     "--files", env.root().string(), "--state", stateFile, "--quiet",
                                     "--fault", "/api/news:status:503"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The strings in args outlive the spawn, so their data() pointers stay valid; posix_spawn
    // needs the null terminator.
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    const std::string base = "http://127.0.0.1:" + portText;
    HttpClient client;
    HttpRequest req;
    req.url = base + "/api/health";
    bool up = false;
    // Polls the health route up to 100 times, 50 ms apart, about 5 seconds, before giving up.
    for (int i = 0; i < 100 && !up; ++i) {
        auto r = client.send(Context::background(), req);
        up = r.ok() && r->status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(up);
    req.url = base + "/api/manifest";
    auto manifest = client.send(Context::background(), req);
    ASSERT_TRUE(manifest.ok());
    // Download URLs in the manifest are built from the base the executable was started on,
    // including the chosen port.
    EXPECT_THAT(manifest->body, ::testing::HasSubstr("\"" + base + "/files/korvan-sketch-setup-1.2.0.exe\""));
    req.url = base + "/api/news";
    auto news = client.send(Context::background(), req);
    ASSERT_TRUE(news.ok());
    EXPECT_EQ(news->status, 503);

    // A sign-in survives a restart through the state file, which holds no token.
    auto app = makeApp(base);
    ASSERT_TRUE(app->Login("demo@korvan.example", "korvan-demo").ok());
    const std::string token = loadState().Auth.Token;
    // The token the app saved after signing in must not appear anywhere in the executable's state
    // file.
    EXPECT_THAT(testing::readFile(stateFile), ::testing::Not(::testing::HasSubstr(token)));

    // SIGTERM must make the executable exit normally with status 0, not die from the signal.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vantelo
