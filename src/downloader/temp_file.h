#pragma once
// A new, uniquely named file in the temporary folder.
#include <cstdio>
#include <string>

#include "base/result.h"

namespace vantelo::downloader {

struct TempFile {
    std::FILE* file = nullptr;  // open for writing, unbuffered
    std::string path;           // absolute
};

// Creates "<prefix><random><suffix>" in the temporary folder; never opens an
// existing file (a name that is taken is retried with another random part).
Result<TempFile> createTempFile(const std::string& prefix, const std::string& suffix);

}  // namespace vantelo::downloader
