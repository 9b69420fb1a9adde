// GetCatalog against a local manifest server and a scratch Wine prefix: views
// per product and channel, statuses, dates, the launcher's fallback names,
// and the two failures that reach the page.
#include "app/catalog_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/app.h"
#include "base/base64.h"
#include "catalog/manifest.h"
#include "detector/wine_registry_fixture.h"
#include "state/state.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

namespace fs = std::filesystem;
using testing::WineRegistryFixture;

// Each test gets a fresh App whose service URL points at a loopback server. The server answers the
// manifest route with whatever serve() last stored. Registry entries and files that the tests
// place in prefix_ are what the app detects as installed.
class CatalogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::makeDriveC(prefix_);
        // The handler counts requests and keeps the Authorization header under mu_. This lets
        // tests check whether GetCatalog reached the server at all and which token it sent. It
        // reads status_ and manifest_ under the same lock that serve() writes them with.
        server_.server().Get("/api/manifest", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            ++requests_;
            authorization_ = req.get_header_value("Authorization");
            res.status = status_;
            res.set_content(manifest_, "application/json");
        });
        // The server is started before its URL is read into the options, so the App is built with
        // the address that is actually listening.
        server_.start();
        AppOptions options;
        options.serviceBaseURL = server_.url();
        // Background tasks stay off, so the tests drive GetCatalog themselves.
        options.startBackgroundTasks = false;
        app_ = std::make_unique<App>(std::move(options));
    }

    // The new status and body apply from the next request on; each test may swap them between
    // GetCatalog calls.
    void serve(int status, std::string body) {
        std::lock_guard lock(mu_);
        status_ = status;
        manifest_ = std::move(body);
    }

    // On failure this records a non-fatal expectation carrying the error text and returns an empty
    // list, so the calling test keeps running and its later checks fail on missing views.
    std::vector<ProductView> catalog() {
        auto r = app_->GetCatalog();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : std::vector<ProductView>{};
    }

    // The products' views by "id".
    std::map<std::string, ProductView> byID(const std::vector<ProductView>& views) {
        std::map<std::string, ProductView> out;
        for (const auto& v : views) out[v.ID] = v;
        return out;
    }

    // env_ is declared first because prefix_ is computed from its root, and members are
    // initialised in declaration order.
    testing::ScratchEnv env_;
    fs::path prefix_ = env_.root() / "wineprefix";
    testing::LoopbackServer server_;
    std::unique_ptr<App> app_;
    std::mutex mu_;
    int status_ = 200;
    // By default the server returns an empty product list, so a test that never calls serve() sees
    // no views.
    std::string manifest_ = R"({"products": []})";
    int requests_ = 0;
    std::string authorization_;
};

// Each product exercises one case. orbit has two stable releases and a beta with installer
// arguments. beacon is matched through its windows_display_name. nova has an empty display name
// and a beta without a date. ghost offers only a channel the catalog drops. bare has one version
// in both channels. The 5000000000 size does not fit in 32 bits.
constexpr const char* kManifest = R"({
  "schema_version": 1,
  "products": [
    {"id": "orbit", "name": "Orbit Studio", "category": "Tools", "releases": [
      {"version": "3.1.0", "channel": "stable", "download_url": "https://dl/orbit-3.1.0.exe", "size_bytes": 5000000000,
       "published_at": "2025-03-05T23:30:00-05:00", "release_notes": "notes", "known_issues": "issues"},
      {"version": "3.0.0", "channel": "stable", "published_at": "2025-01-01T00:00:00Z"},
      {"version": "3.2.0-beta", "channel": "beta", "download_url": "https://dl/orbit-beta.exe",
       "published_at": "2025-03-10T01:00:00+11:00", "installer_args": ["/SILENT", "/DIR=x"]}]},
    {"id": "beacon", "name": "Beacon Suite", "category": "Apps",
     "windows_display_name": "{BBBBBBBB-0000-4000-8000-00000000000B}",
     "releases": [{"version": "5.0.0", "channel": "stable", "published_at": "2025-02-01T10:00:00Z"}]},
    {"id": "nova", "name": "Nova", "category": "Games", "windows_display_name": "",
     "releases": [{"version": "0.1", "channel": "beta"}]},
    {"id": "ghost", "name": "Ghost", "releases": [{"version": "1", "channel": "nightly"}]},
    {"id": "bare", "name": "Bare", "releases": [{"version": "2.0.0", "channel": "stable"}, {"version": "2.0.0", "channel": "beta"}]}
  ]})";

TEST_F(CatalogViewTest, ViewsPerProductAndChannelWithStatusesAndDates) {
    WineRegistryFixture reg;
    reg.entry(0, "Orbit", {{"DisplayName", "Orbit Studio"}, {"DisplayVersion", "3.1.0"},
                           {"DisplayIcon", "C:\\Program Files\\Orbit\\orbit.png"},
                           {"InstallLocation", "C:\\Program Files\\Orbit"}});
    // Beacon is found through a key built from its windows_display_name plus "_is1", although its
    // DisplayName "Beacon" differs from the manifest's "Beacon Suite".
    reg.entry(1, "{BBBBBBBB-0000-4000-8000-00000000000B}_is1", {{"DisplayName", "Beacon"}, {"DisplayVersion", "5.0"}});
    reg.entry(2, "Ghost", {{"DisplayName", "Ghost"}, {"DisplayVersion", "1"}});
    reg.entry(2, "Bare", {{"DisplayName", "Bare"}, {"DisplayVersion", "2.0"}});  // no executable anywhere
    reg.write(prefix_);
    // The file is touched as "Orbit.exe", while the view reports "orbit.exe" after the icon's
    // spelling.
    testing::touchOnC(prefix_, "C:\\Program Files\\Orbit\\Orbit.exe");
    const std::string png = "\x89PNG\r\n\x1a\n tiny";
    // The icon file's bytes come back in IconDataURL, base64-encoded after a
    // "data:image/png;base64," prefix.
    testing::touchOnC(prefix_, "C:\\Program Files\\Orbit\\orbit.png", png);
    serve(200, kManifest);

    const auto views = catalog();
    std::vector<std::string> ids;
    for (const auto& v : views) ids.push_back(v.ID);
    // Manifest order, stable before beta; "ghost" has neither channel.
    EXPECT_EQ(ids, (std::vector<std::string>{"orbit", "orbit:beta", "beacon", "nova:beta", "bare", "bare:beta"}));
    auto v = byID(views);

    const auto& orbit = v["orbit"];
    EXPECT_EQ(orbit.Name, "Orbit Studio");
    EXPECT_EQ(orbit.Category, "Tools");
    // The installed 3.1.0 equals the newest stable 3.1.0; the older 3.0.0 release plays no part in
    // the status.
    EXPECT_EQ(orbit.Status, "up_to_date");
    EXPECT_EQ(orbit.InstalledVersion, "3.1.0");
    EXPECT_EQ(orbit.LatestVersion, "3.1.0");
    EXPECT_EQ(orbit.LatestChannel, "stable");
    EXPECT_EQ(orbit.SizeBytes, 5000000000);
    // The date keeps the manifest's own calendar day. At an offset of -05:00, 23:30 is 04:30 of
    // the next day in UTC, yet the day shown is the one written in the manifest.
    EXPECT_EQ(orbit.PublishedAt, "2025-03-05");  // already 6 March in UTC
    // The .exe beside the icon, in the icon's spelling (Windows names ignore case).
    EXPECT_EQ(orbit.LaunchExePath, "C:\\Program Files\\Orbit\\orbit.exe");
    EXPECT_EQ(orbit.IconDataURL, "data:image/png;base64," + base64Encode(png));

    const auto& orbitBeta = v["orbit:beta"];
    // The beta view shares the product's detected install (version, executable and icon), but
    // compares it against 3.2.0-beta, so the status differs from the stable view.
    EXPECT_EQ(orbitBeta.Status, "update_available");
    EXPECT_EQ(orbitBeta.LatestChannel, "beta");
    // 01:00 at +11:00 is 14:00 of the previous day in UTC; again the manifest's own day is kept.
    EXPECT_EQ(orbitBeta.PublishedAt, "2025-03-10");  // still 9 March in UTC
    EXPECT_EQ(orbitBeta.InstallerArgs, (std::vector<std::string>{"/SILENT", "/DIR=x"}));
    EXPECT_EQ(orbitBeta.InstalledVersion, "3.1.0");
    EXPECT_EQ(orbitBeta.LaunchExePath, orbit.LaunchExePath);
    EXPECT_EQ(orbitBeta.IconDataURL, orbit.IconDataURL);

    EXPECT_EQ(v["beacon"].Status, "update_available");  // 5.0 installed, 5.0.0 released
    EXPECT_EQ(v["beacon"].InstalledVersion, "5.0");

    // Nothing in the registry matches "Nova", and its empty windows_display_name gives no key to
    // match either. Its release has no published_at, so the date comes out as the zero time's day.
    const auto& nova = v["nova:beta"];
    EXPECT_EQ(nova.Status, "not_installed");
    EXPECT_EQ(nova.PublishedAt, "0001-01-01");
    EXPECT_EQ(nova.InstalledVersion, "");

    // As with beacon, "2.0" installed against "2.0.0" released counts as an update.
    EXPECT_EQ(v["bare"].Status, "update_available");
    EXPECT_EQ(v["bare"].InstalledVersion, "2.0");
    // The registry entry alone makes bare installed, but no executable was placed for it, so it
    // has no launch path.
    EXPECT_EQ(v["bare"].LaunchExePath, "");

    // What the page receives: optional keys only when set.
    const auto orbitJson = toJson(orbit);
    // Keys come out in a fixed order. size_bytes is written as a full integer, and the backslashes
    // of the Windows path are JSON-escaped.
    EXPECT_EQ(json::write(orbitJson),
              R"({"id":"orbit","name":"Orbit Studio","category":"Tools","installed_version":"3.1.0",)"
              R"("latest_version":"3.1.0","latest_channel":"stable","download_url":"https://dl/orbit-3.1.0.exe",)"
              R"("size_bytes":5000000000,"published_at":"2025-03-05","release_notes":"notes","known_issues":"issues",)"
              R"("status":"up_to_date","launch_exe_path":"C:\\Program Files\\Orbit\\orbit.exe","icon_data_url":")" +
                  orbit.IconDataURL + R"("})");
    // installer_args appears for the beta because its release lists arguments; the stable orbit
    // JSON above has no such key.
    EXPECT_TRUE(toJson(orbitBeta).contains("installer_args"));
    for (const char* key : {"installer_args", "launch_exe_path", "icon_data_url"}) {
        EXPECT_FALSE(toJson(nova).contains(key)) << key;
    }
    EXPECT_FALSE(toJson(v["bare"]).contains("launch_exe_path"));
    // installed_version is written even when empty, unlike the optional keys checked just above.
    EXPECT_EQ(toJson(nova)["installed_version"], "");
}

// The product with id "castaro" is the launcher's own. When no installed entry matches its
// manifest name, it is looked up under fallback names. Matching ignores case, as "VANTELO" shows,
// and passes over entries without a DisplayVersion. Its manifest name is tried first.
TEST_F(CatalogViewTest, LauncherIsFoundUnderItsFormerNames) {
    const std::string manifest = R"({"products": [
        {"id": "castaro", "name": "Vantelo Launcher", "releases": [{"version": "2.1.0", "channel": "stable"}]},
        {"id": "other", "name": "Other Launcher", "releases": [{"version": "2.1.0", "channel": "stable"}]}]})";
    serve(200, manifest);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;  // display name, version
        const char* launcher;
    } cases[] = {
        {"second fallback name", {{"Castaro", "1.9.0"}}, "1.9.0"},
        {"first fallback name wins", {{"Castaro", "1.9.0"}, {"VANTELO", "2.0.0"}}, "2.0.0"},
        {"an entry without version is passed over", {{"Castaro", "1.9.0"}, {"Vantelo", ""}}, "1.9.0"},
        {"its own name first", {{"Castaro", "1.9.0"}, {"Vantelo Launcher", "2.1.0"}}, "2.1.0"},
        {"not installed", {}, ""},
    };
    // All cases share one prefix. Each write replaces the previous case's entries, which the empty
    // "not installed" case depends on.
    for (const auto& c : cases) {
        WineRegistryFixture reg;
        int n = 0;
        for (const auto& [name, version] : c.entries) {
            std::map<std::string, std::string> values{{"DisplayName", name}};
            if (!version.empty()) values["DisplayVersion"] = version;
            // Entries go to first-argument values 0, 1 and 2 in turn. Their key names (Entry0,
            // Entry1, …) match no product, so only DisplayName can identify them.
            reg.entry(n % 3, "Entry" + std::to_string(n), values);
            ++n;
        }
        reg.write(prefix_);
        auto v = byID(catalog());
        EXPECT_EQ(v["castaro"].InstalledVersion, c.launcher) << c.what;
        // The expected status is derived from the expected version: empty gives not_installed,
        // 2.1.0 (the released version) gives up_to_date, and anything else gives update_available.
        EXPECT_EQ(v["castaro"].Status, *c.launcher == '\0' ? "not_installed"
                                       : std::string(c.launcher) == "2.1.0" ? "up_to_date" : "update_available")
            << c.what;
        // Only the launcher's own product falls back.
        EXPECT_EQ(v["other"].Status, "not_installed") << c.what;
    }
}

// A null product list is treated as empty. The result serialises as "[]", not "null".
TEST_F(CatalogViewTest, EmptyManifestGivesAnEmptyList) {
    serve(200, R"({"products": null})");
    auto r = app_->GetCatalog();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(json::write(json::toJson(*r)), "[]");
}

// Each failure is returned with the prefix naming the step that failed. 503 is singled out with a
// maintenance text even though its body is a valid manifest.
TEST_F(CatalogViewTest, FailuresCarryTheirContext) {
    serve(500, "{}");
    auto r = app_->GetCatalog();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "fetching catalog: manifest server returned 500");

    serve(503, kManifest);
    r = app_->GetCatalog();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("fetching catalog: ") + catalog::kMaintenanceText);

    serve(200, "not json");
    r = app_->GetCatalog();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind("fetching catalog: parsing manifest: ", 0), 0u) << r.error().text();

    // A state file that cannot be read: no request is made.
    const int before = requests_;
    // A folder in place of state.json makes the state unreadable.
    fs::create_directories(env_.configDir() / "Korvan" / "vantelo" / "state.json");
    r = app_->GetCatalog();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind("loading state: ", 0), 0u) << r.error().text();
    // An unchanged request count shows that the state is loaded before the manifest is fetched.
    EXPECT_EQ(requests_, before);
}

TEST_F(CatalogViewTest, StoredTokenIsSent) {
    (void)catalog();
    // Without a stored token, no Authorization header is sent at all.
    EXPECT_EQ(authorization_, "");
    auto st = state::State::defaults();
    st.Auth.Email = "a@b.c";
    st.Auth.Token = "tok-123";
    // The saved state is read again by the next GetCatalog, which sends its token as a Bearer
    // header.
    ASSERT_TRUE(state::Save(st).ok());
    (void)catalog();
    EXPECT_EQ(authorization_, "Bearer tok-123");
}

}  // namespace
}  // namespace vantelo::app
