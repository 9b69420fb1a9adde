#include "app/app.h"

namespace vantelo::app {

void App::reportInstall(const std::string&, const std::string&) {}

}  // namespace vantelo::app
