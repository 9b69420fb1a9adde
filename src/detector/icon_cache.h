#pragma once
// Icons extracted from files, remembered for the life of the process under the
// file's path, icon index, modification time and size: a rewritten file gets a
// new key and is extracted afresh; an empty text records a failed extraction.
#include <string>

namespace vantelo::detector {

// "<path>|<index>|<mtime in ns since 1970>|<size>", with the path unchanged;
// empty when the path does not name an existing file (missing, or a folder).
std::string iconCacheKey(const std::string& path, int index);

// The icon of the file as a PNG data URL, extracted once per key; empty when
// there is no such file or extraction failed. The lock is never held while
// extracting, so two threads may both extract a new key (the later store wins).
std::string cachedExtract(const std::string& path, int index);

}  // namespace vantelo::detector
