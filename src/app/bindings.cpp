/*
 * Builds the page's method table, mapping each method name to a lambda that forwards the decoded
 * arguments to the App method of the same name. Every lambda captures the App by reference, so the
 * table must not outlive the App passed in. Each lambda is wrapped in std::function so that bind
 * can deduce the return and parameter types. MethodTable uses those types to check the argument
 * count and to decode each JSON argument in order.
 */
#include "app/bindings.h"

#include "app/records.h"

namespace vantelo::app {

MethodTable bindMethods(App& a) {
    using S = const std::string&;
    MethodTable t;
    t.bind("GetCatalog", std::function([&a] { return a.GetCatalog(); }));
    t.bind("GetReleaseHistory", std::function([&a](S id, S channel) { return a.GetReleaseHistory(id, channel); }));
    t.bind("GetSettings", std::function([&a] { return a.GetSettings(); }));
    t.bind("SaveSettings", std::function([&a](const state::Settings& s) { return a.SaveSettings(s); }));
    t.bind("SetChannelPref", std::function([&a](S id, S channel) { return a.SetChannelPref(id, channel); }));
    t.bind("GetChannelPrefs", std::function([&a] { return a.GetChannelPrefs(); }));
    t.bind("GetInstalledProducts", std::function([&a] { return a.GetInstalledProducts(); }));
    // The page must pass exactly five arguments in this order: id, name, version, URL, then the
    // array of installer arguments. Otherwise the table rejects the call before Install runs.
    t.bind("Install", std::function([&a](S id, S name, S version, S url, const std::vector<std::string>& args) {
               return a.Install(id, name, version, url, args);
           }));
    // These return void, so the call succeeds with no value once its arguments decode.
    t.bind("CancelInstall", std::function([&a] { a.CancelInstall(); }));
    t.bind("Launch", std::function([&a](S path) { return a.Launch(path); }));
    t.bind("GetAuthState", std::function([&a] { return a.GetAuthState(); }));
    t.bind("RefreshAuthToken", std::function([&a] { return a.RefreshAuthToken(); }));
    t.bind("Login", std::function([&a](S email, S password) { return a.Login(email, password); }));
    t.bind("Logout", std::function([&a] { return a.Logout(); }));
    t.bind("GetServerURL", std::function([&a] { return a.GetServerURL(); }));
    t.bind("OpenURL", std::function([&a](S url) { a.OpenURL(url); }));
    t.bind("OpenRegistration", std::function([&a] { a.OpenRegistration(); }));
    t.bind("GetNews", std::function([&a] { return a.GetNews(); }));
    t.bind("MarkNewsSeen", std::function([&a](const std::vector<std::int64_t>& ids) { return a.MarkNewsSeen(ids); }));
    t.bind("RecordNewsView", std::function([&a](std::int64_t id) { a.RecordNewsView(id); }));
    t.bind("ReactToNews", std::function([&a](std::int64_t id, S emoji) { return a.ReactToNews(id, emoji); }));
    return t;
}

}  // namespace vantelo::app
