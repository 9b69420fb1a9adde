/*
 * Runs catalog::Fetch against a local HTTP server whose manifest handler answers with whatever
 * status and body the fixture currently holds, and records the Authorization header it received.
 * The tests cover lenient JSON decoding, the bearer header, the error text for each failing
 * status, decode errors and transport errors. They also cover Product::LatestByChannel, which
 * picks a release by exact channel and latest publication instant.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "catalog/manifest.h"
#include "support/loopback_server.h"

namespace vantelo::catalog {
namespace {

using namespace std::chrono_literals;

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        srv.server().Get("/api/manifest", [this](const httplib::Request& req, httplib::Response& res) {
            lastAuth = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>";
            res.status = status;
            res.set_content(body, "application/json");
        });
        srv.start();
    }
    Result<Manifest> fetch(const std::string& token = "") {
        return Fetch(Context::background(), client, srv.url() + "/api/manifest", token);
    }
    testing::LoopbackServer srv;
    HttpClient client{HttpClientOptions{.timeout = 5s}};
    int status = 200;
    std::string body;
    std::string lastAuth;
};

TEST_F(ManifestTest, DecodesWithLenientKeysAndReadsOnlyTheFirstValue) {
    // Keys in mixed case still decode, unknown fields and text after the first JSON value are
    // ignored, and a size above 32 bits survives. The null release still counts as a release, with
    // a zero PublishedAt.
    body = R"({"Schema_Version": 2, "PRODUCTS": [{"id": "sketch", "Name": "Korvan Sketch", "category": "Graphics",
        "windows_display_name": "", "unknown": [1, 2],
        "releases": [{"version": "1.2.0", "channel": "stable", "download_url": "http://x/s.exe", "size_bytes": 5000000000,
                      "published_at": "2025-03-05T20:30:00.5+11:00", "release_notes": "n", "known_issues": "k",
                      "installer_args": ["/A", "/B"]}, null]}]} and then some text)";
    auto m = fetch();
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->SchemaVersion, 2);
    ASSERT_EQ(m->Products.size(), 1u);
    const Product& p = m->Products[0];
    EXPECT_EQ(p.Name, "Korvan Sketch");
    ASSERT_EQ(p.Releases.size(), 2u);
    EXPECT_EQ(p.Releases[0].SizeBytes, 5000000000);
    EXPECT_EQ(p.Releases[0].PublishedAt.format(), "2025-03-05T20:30:00.5+11:00");
    EXPECT_EQ(p.Releases[0].InstallerArgs, (std::vector<std::string>{"/A", "/B"}));
    EXPECT_TRUE(p.Releases[1].PublishedAt.isZero());
}

TEST_F(ManifestTest, BearerOnlyWithAToken) {
    body = "{}";
    ASSERT_TRUE(fetch().ok());
    EXPECT_EQ(lastAuth, "<none>");
    ASSERT_TRUE(fetch("tok").ok());
    EXPECT_EQ(lastAuth, "Bearer tok");
}

TEST_F(ManifestTest, StatusAndDecodingFailures) {
    const std::string maintenance =
        "the update server is temporarily unavailable (likely undergoing maintenance) — please try again later";
    struct Case {
        int status;
        std::string body;
        std::string want;  // whole text, or a prefix ending in ": "
    } cases[] = {
        {503, R"({"products": []})", maintenance},
        {502, "", maintenance},
        {504, "{}", "manifest server returned 504"},
        {401, "{}", "manifest server returned 401"},
        {500, "{}", "manifest server returned 500"},
        {200, "", "parsing manifest: "},
        {200, R"({"products": {}})", "parsing manifest: "},
        {200, R"({"products": [{"releases": [{"published_at": "2025-03-05"}]}]})", "parsing manifest: "},
    };
    for (const auto& c : cases) {
        status = c.status;
        body = c.body;
        auto m = fetch();
        ASSERT_FALSE(m.ok()) << c.status << " " << c.body;
        // A want ending in ": " is matched only as a prefix, because the decoder's detail after it
        // is not fixed; any other want must match the whole text. Only 502 and 503 give the
        // maintenance text, whatever the body.
        if (c.want.size() >= 2 && c.want.substr(c.want.size() - 2) == ": ") {
            EXPECT_EQ(m.error().text().rfind(c.want, 0), 0u) << m.error().text();
        } else {
            EXPECT_EQ(m.error().text(), c.want);
        }
    }
}

TEST_F(ManifestTest, TransportFailures) {
    // A connection to loopback port 1 fails in transport and is reported under "fetching manifest:
    // ", while a text that is not a URL fails earlier, while the request is built.
    auto m = Fetch(Context::background(), client, "http://127.0.0.1:1/api/manifest", "");
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text().rfind("fetching manifest: ", 0), 0u);
    auto bad = Fetch(Context::background(), client, "not a url", "");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text().rfind("building request: ", 0), 0u);
}

Release rel(const std::string& version, const std::string& channel, const std::string& published) {
    Release r;
    r.Version = version;
    r.Channel = channel;
    // An empty published text leaves PublishedAt at the zero time, the earliest instant.
    if (!published.empty()) r.PublishedAt = *Timestamp::parse(published);
    return r;
}

TEST(LatestByChannel, PicksTheLatestInstantExactChannelFirstOnTies) {
    Product p;
    EXPECT_EQ(p.LatestByChannel("stable"), nullptr);
    // Undated releases count as the earliest, and a channel with no releases gives nullptr even
    // when other channels have some.
    p.Releases = {rel("b1", "beta", "2025-03-05T10:00:00Z"), rel("b2", "beta", "2025-03-05T20:00:00+11:00"),
                  rel("s0", "stable", ""), rel("s1", "stable", "2024-01-01T00:00:00Z"),
                  rel("s2", "stable", "2024-01-01T01:00:00+01:00"), rel("x", "Stable", "2030-01-01T00:00:00Z"),
                  rel("n", "nightly", "2030-01-01T00:00:00Z")};
    EXPECT_EQ(p.LatestByChannel("beta")->Version, "b1");      // b2 is 09:00 UTC
    EXPECT_EQ(p.LatestByChannel("stable")->Version, "s1");    // s2 is the same instant, later in the list
    EXPECT_EQ(p.LatestByChannel("Stable")->Version, "x");     // letter case counts
    Product onlyOther;
    onlyOther.Releases = {rel("n", "nightly", "2030-01-01T00:00:00Z")};
    EXPECT_EQ(onlyOther.LatestByChannel("stable"), nullptr);
    EXPECT_EQ(onlyOther.LatestByChannel("beta"), nullptr);
    Product undated;
    undated.Releases = {rel("u", "stable", ""), rel("d", "stable", "0001-01-01T00:00:01Z")};
    // The undated u loses to d, which is dated one second after the zero time.
    EXPECT_EQ(undated.LatestByChannel("stable")->Version, "d");
}

}  // namespace
}  // namespace vantelo::catalog
