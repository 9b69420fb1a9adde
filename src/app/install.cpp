// Install and CancelInstall: download, publisher check, silent run, record.
#include "app/install.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "base/format.h"
#include "downloader/download.h"
#include "installer/run.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "sigverify/check.h"
#include "state/state.h"

namespace vantelo::app {
namespace {

// The catalogue lists the launcher itself under this ID; only it self-updates.
constexpr std::string_view kSelfProductID = "castaro";
constexpr auto kQuitDelay = std::chrono::seconds(2);

// Runs `f` when the scope ends.
template <class F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

json::Value toJson(const InstallProgressEvent& v) {
    json::Value out = json::Value::object();
    out["product_id"] = v.ProductID;
    out["phase"] = v.Phase;
    out["downloaded"] = v.Downloaded;
    out["total"] = v.Total;
    if (!v.Error.empty()) out["error"] = v.Error;
    return out;
}

Status App::Install(const std::string& productID, const std::string& name, const std::string& version,
                    const std::string& downloadURL, const std::vector<std::string>& installerArgs) {
    // One install at a time: a second one (the page can start it once its
    // install dialog has been hidden) would replace the first's cancel function
    // and could race it for the installer. It is refused, without an event, so
    // that the running install's dialog is left alone.
    bool idle = false;
    if (!installPending_.compare_exchange_strong(idle, true)) {
        return Error("another install is in progress; wait for it to finish");
    }

    auto [installCtx, cancel] = withCancel(ctx_.ctx);
    {
        std::lock_guard<std::mutex> lock(installMu_);
        cancelInstall_ = cancel;
    }
    // The very last thing on every way out.
    Finally endInstall{[this, cancel = cancel] {
        cancel();
        {
            std::lock_guard<std::mutex> lock(installMu_);
            cancelInstall_ = nullptr;
        }
        installPending_ = false;
    }};

    auto send = [&](std::string phase, std::int64_t downloaded = 0, std::int64_t total = 0, std::string error = {}) {
        InstallProgressEvent ev{productID, std::move(phase), downloaded, total, std::move(error)};
        ctx_.emit("install:progress", json::Value::array({toJson(ev)}));
    };

    send("downloading");
    auto downloaded = downloader::Download(installCtx, downloadURL,
                                           [&](std::int64_t n, std::int64_t total) { send("downloading", n, total); });
    if (!downloaded) {
        if (installCtx.done()) {
            send("cancelled");
            return Error("download cancelled");
        }
        send("error", 0, 0, downloaded.error().text());
        return Error("download failed", std::move(downloaded).error());
    }
    const std::string path = *downloaded;
    send("installing");

    if (productID == kSelfProductID) {
        if (auto st = sigverify::Check(path); !st) {
            removeQuietly(path);
            send("error", 0, 0, "signature verification failed: " + st.error().text());
            return Error("self-updater signature check failed", std::move(st).error());
        }
        platform::ProcessSpec proc;
        proc.program = path;
        proc.args = {"/SILENT", "/CLOSEAPPLICATIONS"};
        proc.windows = true;
        proc.detached = true;  // it outlives the launcher, which it replaces
        auto started = platform::startProcess(proc);
        if (!started) {
            removeQuietly(path);
            send("error", 0, 0, started.error().text());
            return Error("launching self-updater", std::move(started).error());
        }
        // The updater runs from the downloaded file, which therefore stays; the
        // start-up sweep removes it once it is a day old.
        std::this_thread::sleep_for(kQuitDelay);
        if (ctx_.host != nullptr) ctx_.host->quit();
        return {};
    }

    Finally removeDownload{[&path] { removeQuietly(path); }};

    if (auto st = sigverify::Check(path); !st) {
        send("error", 0, 0, "signature verification failed: " + st.error().text());
        return Error("installer signature check failed", std::move(st).error());
    }
    if (auto st = installer::Run(path, installerArgs); !st) {
        send("error", 0, 0, st.error().text());
        return Error("install failed", std::move(st).error());
    }
    {
        state::UpdateLock lock;
        auto s = state::Load();
        if (!s) return Error("loading state post-install", std::move(s).error());
        if (!s->Installed) s->Installed.emplace();
        (*s->Installed)[productID] = state::InstalledProduct{productID, version, Timestamp::nowLocal()};
        if (auto st = state::Save(*s); !st) return Error("saving state", std::move(st).error());
    }
    send("done");
    (void)notifier().post("Vantelo", strprintf("%s %s installed successfully.",
                                               (name.empty() ? productID : name).c_str(), version.c_str()));
    std::thread([this, productID, version] { reportInstall(productID, version); }).detach();
    return {};
}

void App::CancelInstall() {
    std::function<void()> cancel;
    {
        std::lock_guard<std::mutex> lock(installMu_);
        cancel = cancelInstall_;
    }
    if (cancel) cancel();
}

}  // namespace vantelo::app
