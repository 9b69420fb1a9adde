// The rules of the window that need no display: "--tray", the addresses the
// browser may be given, where the web view may go, and the page's files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "shell/webview/page_assets.h"
#include "shell/webview/url_policy.h"

namespace vantelo::shell {
namespace {

// startHidden looks through the arguments for one exactly equal to --tray, anywhere in the list
// and any number of times. Uppercase, a single dash, an attached value, a trailing space or no
// dashes all keep the window shown.
TEST(TrayArgument, OnlyTheExactWordAfterTheProgramNameHidesTheWindow) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"--tray"}, true},
        {{"--verbose", "x", "--tray"}, true},
        {{"--tray", "--tray"}, true},
        {{}, false},
        {{"--TRAY"}, false},
        {{"-tray"}, false},
        {{"--tray=1"}, false},
        {{"--tray "}, false},
        {{"tray"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Each argument is bracketed so that trailing spaces and an empty list are visible in a
        // failure message.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(app::startHidden(c.args), c.hidden) << shown;
    }
}

TEST(BrowserAddress, OnlyPlainWebAddressesPass) {
    struct Case {
        std::string url;
        bool ok;
    };
    // Accepted are http and https with a host, including uppercase schemes, user info, ports and
    // non-ASCII hosts and paths, and mailto with an address. Refused are other schemes and a
    // missing host or address. Also refused are control and C1 characters, shell metacharacters,
    // spaces, quotes, angle brackets, a backslash, invisible and no-break spaces, a line
    // separator, a byte order mark and bytes that are not UTF-8.
    const Case cases[] = {
        {"https://skelda.korvan.example/", true},
        {"http://127.0.0.1:8787/register", true},
        {"https://shop.example/cart?item=1&qty=2;x=(3)#top", true},
        {"HTTPS://Example.org", true},
        {"https://user@example.org:8443/p", true},
        {"mailto:support@korvan.example", true},
        {"https://例え.jp/パス", true},
        {"", false},
        {"example.org/path", false},                  // no scheme
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/file", false},
        {"smb://server/share", false},
        {"https://", false},                          // no host
        {"http:///path", false},
        {"https:example.org", false},
        {"mailto:", false},
        {"https://example.org/a\nb", false},          // control characters
        {"https://example.org/\x7f", false},
        {"https://example.org/\xc2\x85", false},      // C1 control
        {"https://example.org/`id`", false},          // shell metacharacters
        {"https://example.org/a|b", false},
        {"https://example.org/a b", false},
        {"https://example.org/<x>", false},
        {"https://example.org/\"x\"", false},
        {"https://example.org\\@evil.example", false},
        {"https://exa\u200bmple.org/", false},        // zero-width space
        {"https://example.org/\u00a0", false},        // no-break space
        {"https://example.org/\u2028", false},
        {"https://example.org/\xef\xbb\xbf", false},  // byte order mark
        {"https://example.org/\xff", false},          // not UTF-8
    };
    // Only ok() is compared, so the wording of a refusal is free to change.
    for (const auto& c : cases) EXPECT_EQ(checkBrowserURL(c.url).ok(), c.ok) << c.url;
}

TEST(Navigation, ThePageStaysHomeAndLinksGoToTheBrowser) {
    using K = NavigationKind;
    using V = NavigationVerdict;
    struct Case {
        NavigationRequest request;
        V want;
    };
    // Own pages and about:blank may load in place, as may the embedded player's address. With both
    // flags set, another site's page goes to the browser, whether as a navigation or a new window.
    // With both flags clear, a new window is blocked, and a new window for the own page is blocked
    // even with them set. file:, data: and other vantelo hosts are blocked outright.
    const Case cases[] = {
        {{"vantelo://app/index.html", K::Navigation, false, false}, V::Allow},
        {{"VANTELO://APP/index.html#news", K::Navigation, true, true}, V::Allow},
        {{"about:blank", K::Navigation, false, false}, V::Allow},
        // An embedded player loading in its frame.
        {{"https://www.youtube-nocookie.com/embed/x", K::Navigation, false, false}, V::Allow},
        // A link the user clicks in the news.
        {{"https://korvan.example/post", K::Navigation, true, true}, V::OpenInBrowser},
        {{"https://korvan.example/post", K::NewWindow, true, true}, V::OpenInBrowser},
        // Script without the user: never a browser window.
        {{"https://korvan.example/popup", K::NewWindow, false, false}, V::Block},
        {{"vantelo://app/index.html", K::NewWindow, true, true}, V::Block},
        {{"file:///etc/passwd", K::Navigation, false, false}, V::Block},
        {{"data:text/html,x", K::Navigation, false, false}, V::Block},
        {{"vantelo://elsewhere/index.html", K::Navigation, false, false}, V::Block},
    };
    // The streamed uri names the failing case.
    for (const auto& c : cases) EXPECT_EQ(decideNavigation(c.request), c.want) << c.request.uri;

    // mainFrameMayShow is stricter than decideNavigation. about:blank and the player's site,
    // allowed as navigations above, are refused for the main frame, and so are lookalike hosts.
    EXPECT_TRUE(mainFrameMayShow("vantelo://app/"));
    EXPECT_FALSE(mainFrameMayShow("vantelo://app.evil/"));
    // Without the double slash there is no host, so even the own scheme is refused.
    EXPECT_FALSE(mainFrameMayShow("vantelo:app/index.html"));
    EXPECT_FALSE(mainFrameMayShow("https://www.youtube.com/"));
    EXPECT_FALSE(mainFrameMayShow("about:blank"));
}

TEST(PageFiles, ServedWithTheirTypes) {
    // Types follow the extension, matched without regard to case as logo.SVG shows. A name without
    // an extension falls back to application/octet-stream, even when a directory in the path has a
    // dot.
    EXPECT_EQ(mimeTypeFor("/index.html"), "text/html");
    EXPECT_EQ(mimeTypeFor("/js/app.js"), "text/javascript");
    EXPECT_EQ(mimeTypeFor("/lib/bootstrap.min.css"), "text/css");
    EXPECT_EQ(mimeTypeFor("/img/logo.SVG"), "image/svg+xml");
    EXPECT_EQ(mimeTypeFor("/img/a.png"), "image/png");
    EXPECT_EQ(mimeTypeFor("/lib/fonts/bootstrap-icons.woff2"), "font/woff2");
    EXPECT_EQ(mimeTypeFor("/lib/fonts/bootstrap-icons.woff"), "font/woff");
    EXPECT_EQ(mimeTypeFor("/lib.d/README"), "application/octet-stream");

    // The start page is compiled in and is the root.
    const auto root = findPageAsset("/");
    // The root path resolves to the compiled-in start page.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->mimeType, "text/html");
    const auto index = findPageAsset("/index.html");
    ASSERT_TRUE(index.has_value());
    // The root and /index.html serve the same bytes.
    EXPECT_EQ(index->data, root->data);
    EXPECT_NE(index->data.find("<html"), std::string_view::npos);
    // Percent escapes are decoded before lookup, so this reaches the same asset as /index.html.
    EXPECT_EQ(findPageAsset("/%69ndex.html")->data, index->data);  // escapes decoded
    EXPECT_FALSE(findPageAsset("/missing.js").has_value());
    // A path climbing above the root and a malformed escape both find nothing.
    EXPECT_FALSE(findPageAsset("/../index.html").has_value());
    EXPECT_FALSE(findPageAsset("/%zz").has_value());
}

}  // namespace
}  // namespace vantelo::shell
