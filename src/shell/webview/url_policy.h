#pragma once
// Where the page comes from, where the web view may go, and which addresses
// may be handed to the user's browser.
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantelo::shell {

// The program's own origin: the page files are served from it and only pages
// from it may use the bridge.
inline constexpr std::string_view kPageScheme = "vantelo";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kStartURL = "vantelo://app/index.html";

// True when `uri` is on the program's own origin (scheme and host, compared
// without regard to letter case as URLs do).
bool isOwnOrigin(std::string_view uri);

// Refuses anything that is not a plain web address: only http and https with a
// host, and mailto, pass; control characters, characters that a shell treats
// specially and that no well-formed address carries unescaped, and invisible
// Unicode spacing are refused too. The error says why.
Status checkBrowserURL(std::string_view url);

enum class NavigationKind {
    Navigation,  // in the main frame or a subframe
    NewWindow,   // a link with a target, window.open
};

struct NavigationRequest {
    std::string uri;
    NavigationKind kind = NavigationKind::Navigation;
    bool linkClicked = false;
    bool userGesture = false;
};

enum class NavigationVerdict {
    Allow,
    Block,
    OpenInBrowser,
};

// What the web view does with a navigation. The page stays on its own origin;
// subframes (embedded videos in the news) may load web pages; a link the user
// activates towards another site opens in the user's browser.
NavigationVerdict decideNavigation(const NavigationRequest& request);

// True when the main frame may show `uri`: only pages of the own origin.
bool mainFrameMayShow(std::string_view uri);

}  // namespace vantelo::shell
