#pragma once
// The start-up sweep of the launcher's old temporary files.

namespace vantelo::app {

// Deletes the files (not folders) in the temporary folder whose names begin
// "vantelo-" or "castaro-" (the former launcher's) and that were last modified
// 24 hours ago or earlier. Reports nothing; whatever fails is left alone.
void cleanOldTempFiles();

}  // namespace vantelo::app
