#pragma once
// Whole-file reads and durable replacement, with the system's own error texts
// ("open /path: permission denied").
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantelo::platform {

// The whole file; a missing file fails with ErrorKind::NotFound.
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Creates `dir` with any missing parents, readable by the owner only.
Status makePrivateFolder(const std::filesystem::path& dir);

// Writes `bytes` to a new temporary file beside `path` (named `tempPrefix`,
// a random part and `tempSuffix`), flushes it to disk and renames it over
// `path` in one step, then flushes the folder. On failure `path` is untouched
// and the temporary file is removed.
Status replaceFileDurably(const std::filesystem::path& path, std::string_view bytes, const std::string& tempPrefix,
                          const std::string& tempSuffix);

}  // namespace vantelo::platform
