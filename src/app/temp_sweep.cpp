#include "app/temp_sweep.h"

namespace vantelo::app {

void cleanOldTempFiles() {}

}  // namespace vantelo::app
