#pragma once
// Record of the GetCatalog assembly (one product on one channel) as the page receives it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct ProductView {
    std::string ID;  // the product's ID; followed by ":beta" for the beta channel's view
    std::string Name;
    std::string Category;
    std::string InstalledVersion;  // empty when not installed
    std::string LatestVersion;
    std::string LatestChannel;
    std::string DownloadURL;
    std::int64_t SizeBytes = 0;
    std::string PublishedAt;  // year-month-day in the offset the manifest wrote
    std::string ReleaseNotes;
    std::string KnownIssues;
    std::vector<std::string> InstallerArgs;  // written only when not empty
    std::string Status;                      // "up_to_date", "update_available" or "not_installed"
    std::string LaunchExePath;               // written only when not empty
    std::string IconDataURL;                 // written only when not empty
};

json::Value toJson(const ProductView& v);

}  // namespace vantelo::app
