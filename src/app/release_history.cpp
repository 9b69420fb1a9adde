// One product's releases on one channel, fetched on demand for the details
// dialog and passed on in the service's order.
#include "app/release_history.h"

#include "app/app.h"
#include "app/service_request.h"
#include "base/format.h"

namespace vantelo::app {
namespace {

struct HistoryAnswer {
    // No "items" (or null) and an empty list differ: the page receives null for the first.
    std::optional<std::vector<ReleaseHistoryItem>> Items;
};

// Only the "items" member is named to readObject.
Status fromJson(const json::Value& v, HistoryAnswer& a) { return json::readObject(v, {json::field("items", a.Items)}); }

}  // namespace

// Builds the object the page receives: version, channel and published_at every time, the two text
// fields only when they are non-empty.
json::Value toJson(const ReleaseHistoryItem& v) {
    json::Value out = json::Value::object();
    out["version"] = v.Version;
    out["channel"] = v.Channel;
    out["published_at"] = v.PublishedAt.format();
    if (!v.ReleaseNotes.empty()) out["release_notes"] = v.ReleaseNotes;
    if (!v.KnownIssues.empty()) out["known_issues"] = v.KnownIssues;
    return out;
}

Status fromJson(const json::Value& v, ReleaseHistoryItem& item) {
    return json::readObject(v, {json::field("version", item.Version), json::field("channel", item.Channel),
                                json::field("published_at", item.PublishedAt),
                                json::field("release_notes", item.ReleaseNotes),
                                json::field("known_issues", item.KnownIssues)});
}

Result<std::optional<std::vector<ReleaseHistoryItem>>> App::GetReleaseHistory(const std::string& productID,
                                                                               const std::string& channel) {
    // State is loaded here only for the stored token; a load failure ends the call before any
    // request is made.
    auto s = state::Load();
    if (!s) return Error("loading state", std::move(s).error());

    HttpRequest req;
    // Both the product ID and the channel are percent-encoded, so an ID holding '/' or '?' stays
    // one path segment and the channel stays one query value.
    req.url = options_.serviceBaseURL + "/api/v1/products/" + percentEncode(productID) +
              "/release-history?channel=" + percentEncode(channel);
    addBearer(req, s->Auth.Token);
    auto resp = client_.send(ctx_.ctx, req);
    if (!resp) return Error("contacting server", std::move(resp).error());
    // Any status other than 200 is an error carrying only the number, and the body is not parsed.
    if (resp->status != 200) return Error(strprintf("server returned %ld", resp->status));
    auto answer = json::decodeText<HistoryAnswer>(resp->body);
    if (!answer) return Error("parsing response", std::move(answer).error());
    // Moved out as the optional, so a null list stays null rather than becoming an empty one.
    return std::move(answer->Items);
}

}  // namespace vantelo::app
