#pragma once
// Record of the news feed as the page receives it.
#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct NewsItem {
    // TODO: fields
};

json::Value toJson(const NewsItem& v);

}  // namespace vantelo::app
