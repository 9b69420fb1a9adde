#pragma once
// The product manifest: the catalogue document of the web service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/http.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timestamp.h"

namespace vantelo::catalog {

struct Release {
    std::string Version;
    std::string Channel;
    std::string DownloadURL;
    std::int64_t SizeBytes = 0;
    Timestamp PublishedAt;
    std::string ReleaseNotes;
    std::string KnownIssues;
    std::vector<std::string> InstallerArgs;
};

struct Product {
    std::string ID;
    std::string Name;
    std::string Category;
    std::string WindowsDisplayName;
    std::vector<Release> Releases;

    // The newest release on `channel` (compared byte for byte), or nullptr.
    // Ties go to the release earlier in the list.
    const Release* LatestByChannel(const std::string& channel) const;
};

struct Manifest {
    std::int64_t SchemaVersion = 0;
    std::vector<Product> Products;
};

Status fromJson(const json::Value& v, Release& r);
Status fromJson(const json::Value& v, Product& p);
Status fromJson(const json::Value& v, Manifest& m);

// The text of a manifest fetch answered 502 or 503.
inline constexpr const char* kMaintenanceText =
    "the update server is temporarily unavailable (likely undergoing maintenance) — please try again later";

// GETs the manifest at `url`, with "Authorization: Bearer <token>" when the
// token is not empty, and decodes the first JSON value of a 200 answer.
Result<Manifest> Fetch(const Context& ctx, const HttpClient& client, const std::string& url, const std::string& token);

}  // namespace vantelo::catalog
