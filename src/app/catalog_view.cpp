#include "app/catalog_view.h"

#include "app/app.h"

namespace vantelo::app {

json::Value toJson(const ProductView&) { return json::Value::object(); }

Result<std::vector<ProductView>> App::GetCatalog() { return Error("GetCatalog is not available yet"); }

}  // namespace vantelo::app
