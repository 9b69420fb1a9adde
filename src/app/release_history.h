#pragma once
// Record of the release history as the page receives it.
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/timestamp.h"

namespace vantelo::app {

struct ReleaseHistoryItem {
    std::string Version;
    std::string Channel;
    Timestamp PublishedAt;     // keeps the offset it was written with
    std::string ReleaseNotes;  // left out towards the page when empty
    std::string KnownIssues;   // left out towards the page when empty
};

json::Value toJson(const ReleaseHistoryItem& v);
Status fromJson(const json::Value& v, ReleaseHistoryItem& item);

}  // namespace vantelo::app
