#include "app/app.h"

namespace vantelo::app {

Status App::Launch(const std::string&) { return Error("Launch is not available yet"); }

}  // namespace vantelo::app
