// GetCatalog: the manifest's newest releases per channel, combined with what
// the uninstall registry says is installed.
#include "app/catalog_view.h"

#include "app/app.h"
#include "base/format.h"
#include "base/text_case.h"
#include "catalog/manifest.h"
#include "detector/icon.h"
#include "detector/lookup.h"

namespace vantelo::app {

namespace {

// The launcher's own product, and the names it has been installed under.
constexpr const char* kLauncherProductID = "castaro";
// The names tried as a fallback when the launcher product is not found under its own display name.
constexpr const char* kLauncherNames[] = {"Vantelo", "Castaro"};

// Looks the product up under its Windows display name, or under its name when that is empty. Only
// for the launcher product, and only when that lookup finds no version, each fallback name is
// tried in turn and the first one with a version wins. Otherwise the first lookup's result is
// returned, even when its version is empty.
detector::InstallInfo findInstalled(const catalog::Product& product) {
    const std::string& name = product.WindowsDisplayName.empty() ? product.Name : product.WindowsDisplayName;
    auto info = detector::Lookup(name);
    if (info.Version.empty() && product.ID == kLauncherProductID) {
        for (const char* fallback : kLauncherNames) {
            // Skips a fallback equal to the name already looked up, ignoring case, so the same
            // lookup is not repeated.
            if (equalFold(fallback, name)) continue;
            auto other = detector::Lookup(fallback);
            if (!other.Version.empty()) return other;
        }
    }
    return info;
}

// The date as the manifest wrote it, in its own UTC offset.
std::string publicationDate(const Timestamp& t) {
    const auto c = t.civil();
    // Zero-padded to four, two and two digits, so a single-digit month or day still gives a
    // ten-character string.
    return strprintf("%04d-%02d-%02d", c.year, c.month, c.day);
}

}  // namespace

json::Value toJson(const ProductView& v) {
    json::Value out = json::Value::object();
    out["id"] = v.ID;
    out["name"] = v.Name;
    out["category"] = v.Category;
    out["installed_version"] = v.InstalledVersion;
    out["latest_version"] = v.LatestVersion;
    out["latest_channel"] = v.LatestChannel;
    out["download_url"] = v.DownloadURL;
    out["size_bytes"] = v.SizeBytes;
    out["published_at"] = v.PublishedAt;
    out["release_notes"] = v.ReleaseNotes;
    out["known_issues"] = v.KnownIssues;
    // An empty installer-argument list is left out of the object rather than written as an empty
    // array.
    if (!v.InstallerArgs.empty()) out["installer_args"] = json::toJson(v.InstallerArgs);
    out["status"] = v.Status;
    if (!v.LaunchExePath.empty()) out["launch_exe_path"] = v.LaunchExePath;
    if (!v.IconDataURL.empty()) out["icon_data_url"] = v.IconDataURL;
    return out;
}

// Fails when the state file cannot be loaded or the manifest cannot be fetched. The stored token
// is passed even when it is empty.
Result<std::vector<ProductView>> App::GetCatalog() {
    auto st = state::Load();
    if (!st) return Error("loading state", std::move(st).error());
    auto manifest = catalog::Fetch(ctx_.ctx, client_, options_.serviceBaseURL + "/api/manifest", st->Auth.Token);
    if (!manifest) return Error("fetching catalog", std::move(manifest).error());

    std::vector<ProductView> views;
    views.reserve(manifest->Products.size());
    for (const auto& product : manifest->Products) {
        const auto installed = findInstalled(product);
        const bool isInstalled = !installed.Version.empty();
        // The icon is loaded once per installed product and reused for both of its channel views.
        const std::string icon = isInstalled ? detector::LoadIconDataURL(installed) : std::string{};

        // Each product gives up to two views. With releases on both channels it yields "id" and
        // "id:beta"; with neither it yields none.
        for (const char* channel : {"stable", "beta"}) {
            const catalog::Release* release = product.LatestByChannel(channel);
            if (release == nullptr) continue;
            ProductView v;
            v.ID = std::string(channel) == "beta" ? product.ID + ":beta" : product.ID;
            v.Name = product.Name;
            v.Category = product.Category;
            v.LatestVersion = release->Version;
            v.LatestChannel = release->Channel;
            v.DownloadURL = release->DownloadURL;
            v.SizeBytes = release->SizeBytes;
            v.PublishedAt = publicationDate(release->PublishedAt);
            v.ReleaseNotes = release->ReleaseNotes;
            v.KnownIssues = release->KnownIssues;
            v.InstallerArgs = release->InstallerArgs;
            if (isInstalled) {
                v.InstalledVersion = installed.Version;
                v.LaunchExePath = installed.ExePath;
                v.IconDataURL = icon;
                // An exact string comparison: installed "1.2" against latest "1.2.0" counts as
                // update_available.
                v.Status = installed.Version == release->Version ? "up_to_date" : "update_available";
            } else {
                v.Status = "not_installed";
            }
            views.push_back(std::move(v));
        }
    }
    return views;
}

}  // namespace vantelo::app
