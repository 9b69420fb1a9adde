#pragma once
// The one back-end object whose methods the page calls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_host.h"
#include "base/http.h"
#include "base/json.h"
#include "base/result.h"
#include "state/state.h"

namespace vantelo::platform {
class Notifier;
}

namespace vantelo::app {

struct ProductView;
struct ReleaseHistoryItem;
struct AuthState;
struct NewsItem;
struct InstallProgressEvent;
class UpdateCheckClock;

// The version text fixed at build time; shown in the window title.
std::string version();
// True when an argument after the program's name is exactly "--tray".
bool startHidden(const std::vector<std::string>& argsAfterProgramName);

struct AppOptions {
    // The web service's base URL, without a trailing "/".
    std::string serviceBaseURL;
    // Desktop notifications; nullptr means the platform's own.
    std::shared_ptr<platform::Notifier> notifier;
    // Timers of the background update check; nullptr means the real clock.
    std::shared_ptr<UpdateCheckClock> updateCheckClock;
    // Off in tests that drive the background tasks themselves.
    bool startBackgroundTasks = true;
};

class App {
public:
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Shell hooks.
    void startup(ShellContext ctx);
    void shutdown(ShellContext ctx);

    // --- bound methods -----------------------------------------------------
    // Catalogue.
    Result<std::vector<ProductView>> GetCatalog();
    Result<std::optional<std::vector<ReleaseHistoryItem>>> GetReleaseHistory(const std::string& productID,
                                                                              const std::string& channel);
    // Settings, channel preferences, installed list.
    state::Settings GetSettings();
    Status SaveSettings(const state::Settings& settings);
    Status SetChannelPref(const std::string& productID, const std::string& channel);
    std::map<std::string, std::string> GetChannelPrefs();
    Result<std::vector<state::InstalledProduct>> GetInstalledProducts();
    // Installing and starting products.
    Status Install(const std::string& productID, const std::string& name, const std::string& version,
                   const std::string& downloadURL, const std::vector<std::string>& installerArgs);
    void CancelInstall();
    Status Launch(const std::string& exePath);
    // Account.
    AuthState GetAuthState();
    AuthState RefreshAuthToken();
    Status Login(const std::string& email, const std::string& password);
    Status Logout();
    std::string GetServerURL();
    void OpenURL(const std::string& url);
    void OpenRegistration();
    // News.
    Result<std::vector<NewsItem>> GetNews();
    Status MarkNewsSeen(const std::vector<std::int64_t>& ids);
    void RecordNewsView(std::int64_t id);
    Result<json::Value> ReactToNews(std::int64_t id, const std::string& emoji);

    // --- not callable from the page ----------------------------------------
    // The background update check; runs until the shell's context ends.
    void periodicUpdateCheck();
    // Reports a finished install to the service (a background task).
    void reportInstall(const std::string& productID, const std::string& version);

    const std::string& serviceBaseURL() const { return options_.serviceBaseURL; }
    const ShellContext& shellContext() const { return ctx_; }

private:
    platform::Notifier& notifier();

    AppOptions options_;
    ShellContext ctx_;           // set by startup
    HttpClient client_;          // shared by every service call; 30-second limit
    std::mutex installMu_;       // guards cancelInstall_ only
    std::function<void()> cancelInstall_;
    std::atomic<bool> installPending_{false};
};

}  // namespace vantelo::app
