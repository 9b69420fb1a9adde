#pragma once
// Record of the install progress as the page receives it ("install:progress").
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct InstallProgressEvent {
    std::string ProductID;       // as Install received it, ":beta" included
    std::string Phase;           // "downloading", "installing", "done", "error", "cancelled"
    std::int64_t Downloaded = 0; // bytes so far; 0 outside progress reports
    std::int64_t Total = 0;      // declared size, -1 when none; 0 outside progress reports
    std::string Error;           // the failure's text in an "error" event
};

// {"product_id", "phase", "downloaded", "total"[, "error"]}: "error" only when
// there is a text.
json::Value toJson(const InstallProgressEvent& v);

}  // namespace vantelo::app
