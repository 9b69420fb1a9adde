/*
 * Decodes the product manifest from JSON by naming each struct field for json::readObject. It also
 * picks a product's newest release on a channel and fetches the manifest over HTTP. Fetch checks
 * the URL for a scheme and sends a request with an optional bearer token. It then maps the HTTP
 * status: 200 is decoded, 502 and 503 become the maintenance message, and any other status becomes
 * an error naming it.
 */
#include "catalog/manifest.h"

namespace vantelo::catalog {

Status fromJson(const json::Value& v, Release& r) {
    return json::readObject(v, {json::field("version", r.Version), json::field("channel", r.Channel),
                                json::field("download_url", r.DownloadURL), json::field("size_bytes", r.SizeBytes),
                                json::field("published_at", r.PublishedAt),
                                json::field("release_notes", r.ReleaseNotes),
                                json::field("known_issues", r.KnownIssues),
                                json::field("installer_args", r.InstallerArgs)});
}

Status fromJson(const json::Value& v, Product& p) {
    return json::readObject(v, {json::field("id", p.ID), json::field("name", p.Name),
                                json::field("category", p.Category),
                                json::field("windows_display_name", p.WindowsDisplayName),
                                json::field("releases", p.Releases)});
}

Status fromJson(const json::Value& v, Manifest& m) {
    return json::readObject(v, {json::field("schema_version", m.SchemaVersion), json::field("products", m.Products)});
}

// A linear scan over the releases. PublishedAt compares as an instant, so 10:00+02:00 (08:00Z)
// counts as older than 09:00Z.
const Release* Product::LatestByChannel(const std::string& channel) const {
    const Release* best = nullptr;
    for (const Release& r : Releases) {
        if (r.Channel != channel) continue;
        if (best == nullptr || r.PublishedAt > best->PublishedAt) best = &r;
    }
    return best;
}

Result<Manifest> Fetch(const Context& ctx, const HttpClient& client, const std::string& url, const std::string& token) {
    // Only the presence of "://" is checked, and the request is never sent without it.
    if (url.find("://") == std::string::npos) {
        return Error("building request", Error("parse " + url + ": missing protocol scheme"));
    }
    HttpRequest req;
    req.url = url;
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    auto resp = client.send(ctx, req);
    // Only failures with no HTTP answer are wrapped here; an error status still arrives as a
    // response and is handled by the switch.
    if (!resp) return Error("fetching manifest", std::move(resp).error());
    switch (resp->status) {
        case 200: {
            auto manifest = json::decodeText<Manifest>(resp->body);
            if (!manifest) return Error("parsing manifest", std::move(manifest).error());
            return std::move(*manifest);
        }
        case 502:
        case 503:
            return Error(kMaintenanceText);
        default:
            return Error("manifest server returned " + std::to_string(resp->status));
    }
}

}  // namespace vantelo::catalog
