#pragma once
// The start-up sweep of the launcher's old temporary files.

namespace vantelo::app {

void cleanOldTempFiles();

}  // namespace vantelo::app
