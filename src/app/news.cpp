// The news feed: fetched afresh on every call, unread marks worked out against
// the seen IDs in the state file, views and reactions passed to the service.
#include "app/news.h"

#include <unordered_set>

#include "app/app.h"
#include "app/service_request.h"
#include "base/format.h"

namespace vantelo::app {
namespace {

// One item as the service sends it.
struct NewsEntry {
    // The item's ID, which MarkNewsSeen stores and GetNews compares against the seen list.
    std::int64_t ID = 0;
    std::string Title;
    std::string Body;
    Timestamp PublishedAt;
    bool Notify = false;
    std::optional<std::vector<std::string>> Tags;
    std::int64_t ViewCount = 0;
    std::optional<std::map<std::string, std::int64_t>> ReactionCounts;
    std::string MyReaction;
    std::string MinRole;
};

// Reads each listed JSON key into the field of the same meaning.
Status fromJson(const json::Value& v, NewsEntry& e) {
    return json::readObject(v, {json::field("id", e.ID), json::field("title", e.Title), json::field("body", e.Body),
                                json::field("published_at", e.PublishedAt), json::field("notify", e.Notify),
                                json::field("tags", e.Tags), json::field("view_count", e.ViewCount),
                                json::field("reaction_counts", e.ReactionCounts),
                                json::field("my_reaction", e.MyReaction), json::field("min_role", e.MinRole)});
}

struct NewsResponse {
    std::vector<NewsEntry> Items;
};

Status fromJson(const json::Value& v, NewsResponse& r) { return json::readObject(v, {json::field("items", r.Items)}); }

std::string viewURL(const std::string& base, std::int64_t id) {
    // Every view report carries the same fixed source query parameter.
    return base + "/api/news/" + std::to_string(id) + "/view?source=vantelo";
}

std::string reactURL(const std::string& base, std::int64_t id) {
    return base + "/api/news/" + std::to_string(id) + "/react";
}

}  // namespace

std::string newsDisplayDate(const Timestamp& t) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime c = t.civil();
    // A month outside 1 to 12 falls back to January, keeping the array index in range; month 13
    // becomes "Jan". The day is not padded and the year is padded to four digits.
    const int month = (c.month >= 1 && c.month <= 12) ? c.month : 1;
    return strprintf("%d %s %04d", c.day, kMonths[month - 1], c.year);
}

json::Value toJson(const NewsItem& v) {
    json::Value out = json::Value::object();
    out["id"] = v.ID;
    out["title"] = v.Title;
    out["body"] = v.Body;
    out["published_at"] = v.PublishedAt;
    out["notify"] = v.Notify;
    out["is_new"] = v.IsNew;
    // Tags and reaction counts are always written, while min_role appears only when it is not
    // empty.
    out["tags"] = json::toJson(v.Tags);
    out["view_count"] = v.ViewCount;
    out["reaction_counts"] = json::toJson(v.ReactionCounts);
    out["my_reaction"] = v.MyReaction;
    if (!v.MinRole.empty()) out["min_role"] = v.MinRole;
    return out;
}

Result<std::vector<NewsItem>> App::GetNews() {
    auto s = state::Load();
    // A state file that cannot be loaded gives an empty feed rather than an error, unlike network
    // or parse failures.
    if (!s) return std::vector<NewsItem>{};

    HttpRequest req;
    req.url = options_.serviceBaseURL + "/api/news";
    addBearer(req, s->Auth.Token);
    auto resp = client_.send(ctx_.ctx, req);
    if (!resp) return Error("fetching news", std::move(resp).error());
    // Any status other than 200 fails the call, other 2xx statuses included.
    if (resp->status != 200) return Error(strprintf("news server returned %ld", resp->status));
    auto feed = json::decodeText<NewsResponse>(resp->body);
    if (!feed) return Error("parsing news", std::move(feed).error());

    std::unordered_set<std::int64_t> seen;
    // With no seen list stored, nothing counts as seen.
    if (s->SeenNewsIDs) seen.insert(s->SeenNewsIDs->begin(), s->SeenNewsIDs->end());

    std::vector<NewsItem> items;
    items.reserve(feed->Items.size());
    for (auto& e : feed->Items) {
        NewsItem item;
        item.ID = e.ID;
        item.Title = std::move(e.Title);
        item.Body = std::move(e.Body);
        item.PublishedAt = newsDisplayDate(e.PublishedAt);
        item.Notify = e.Notify;
        // Only items marked for notification can be new; an unseen item with Notify false is never
        // new.
        item.IsNew = e.Notify && seen.count(e.ID) == 0;
        item.Tags = std::move(e.Tags);
        item.ViewCount = e.ViewCount;
        // Counts are copied only when the service sent them; otherwise the item keeps its default.
        if (e.ReactionCounts) item.ReactionCounts = std::move(*e.ReactionCounts);
        item.MyReaction = std::move(e.MyReaction);
        item.MinRole = std::move(e.MinRole);
        items.push_back(std::move(item));
    }
    return items;
}

Status App::MarkNewsSeen(const std::vector<std::int64_t>& ids) {
    // The lock is held across load, merge and save, so a concurrent writer such as Install cannot
    // lose this update or have its own update lost.
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return std::move(s).error();
    std::unordered_set<std::int64_t> present;
    std::vector<std::int64_t> merged;
    // Keeps first occurrences in order: stored [3, 5] plus ids [5, 7, 7] gives [3, 5, 7].
    auto add = [&](std::int64_t id) {
        if (present.insert(id).second) merged.push_back(id);
    };
    if (s->SeenNewsIDs) {
        for (auto id : *s->SeenNewsIDs) add(id);
    }
    for (auto id : ids) add(id);
    s->SeenNewsIDs = std::move(merged);
    return state::Save(*s);
}

void App::RecordNewsView(std::int64_t id) {
    std::string token;
    // If the state cannot be loaded, the token stays empty and the view is still sent.
    if (auto s = state::Load()) token = s->Auth.Token;
    HttpRequest req;
    req.method = "POST";
    req.url = viewURL(options_.serviceBaseURL, id);
    addBearer(req, token);
    (void)client_.send(ctx_.ctx, req);  // the answer is not read: a view is a notice
}

Result<json::Value> App::ReactToNews(std::int64_t id, const std::string& emoji) {
    auto s = state::Load();
    // A reaction needs a stored token; without one, nothing is sent.
    if (!s || s->Auth.Token.empty()) return Error("not authenticated");

    json::Value body = json::Value::object();
    body["emoji"] = emoji;
    HttpRequest req;
    req.method = "POST";
    req.url = reactURL(options_.serviceBaseURL, id);
    req.body = json::write(body);
    req.headers.emplace_back("Content-Type", "application/json");
    addBearer(req, s->Auth.Token);
    auto resp = client_.send(ctx_.ctx, req);
    if (!resp) return std::move(resp).error();
    if (resp->status != 200) return Error(strprintf("server returned %ld", resp->status));
    auto parsed = json::parseFirst(resp->body);
    if (!parsed) return std::move(parsed).error();
    // Any JSON that is not an object, such as an array, fails with a type error. An object is
    // handed to the page unchanged.
    if (!parsed->is_object()) return json::typeError(*parsed, "object");
    return std::move(*parsed);
}

}  // namespace vantelo::app
