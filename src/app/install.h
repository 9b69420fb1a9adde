#pragma once
// Record of the install progress as the page receives it.
#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct InstallProgressEvent {
    // TODO: fields
};

json::Value toJson(const InstallProgressEvent& v);

}  // namespace vantelo::app
