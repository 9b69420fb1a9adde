#include "app/update_check.h"

#include "app/app.h"

namespace vantelo::app {

void App::periodicUpdateCheck() {}

}  // namespace vantelo::app
