#pragma once
// Record of the news feed as the page receives it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/timestamp.h"

namespace vantelo::app {

struct NewsItem {
    std::int64_t ID = 0;
    std::string Title;
    std::string Body;                                  // markdown, rendered by the page
    std::string PublishedAt;                           // display date, "5 Mar 2025"
    bool Notify = false;                               // takes part in the unread count
    bool IsNew = false;                                // Notify and not yet marked seen
    std::optional<std::vector<std::string>> Tags;      // null when the service sent none
    std::int64_t ViewCount = 0;
    std::map<std::string, std::int64_t> ReactionCounts;  // never null towards the page
    std::string MyReaction;
    std::string MinRole;                               // left out when empty
};

json::Value toJson(const NewsItem& v);

// The calendar date of `t` in the offset it carries, as "5 Mar 2025".
std::string newsDisplayDate(const Timestamp& t);

}  // namespace vantelo::app
