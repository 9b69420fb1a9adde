#pragma once
// Record of the release history as the page receives it.
#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct ReleaseHistoryItem {
    // TODO: fields
};

json::Value toJson(const ReleaseHistoryItem& v);

}  // namespace vantelo::app
