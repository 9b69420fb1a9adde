#pragma once
// Record of the GetCatalog assembly (one product on one channel) as the page receives it.
#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct ProductView {
    // TODO: fields
};

json::Value toJson(const ProductView& v);

}  // namespace vantelo::app
