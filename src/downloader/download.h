#pragma once
// Installer downloads into the user's temporary folder.
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace vantelo::downloader {

// Called with the bytes written so far and the length the server declared
// (-1 when it declared none). At most once per 100 ms of reading, and once
// more with the final count after the integrity check.
using ProgressFn = std::function<void(std::int64_t downloaded, std::int64_t total)>;

// Fetches `url` (anonymous GET, user agent "vantelo", redirects followed, a
// 30-minute limit) into a new file "vantelo-<random><suffix>" in the temporary
// folder and returns its full path once it is complete, closed and has passed
// verifyDownloadedIntegrity; the caller owns it. On any error no file of this
// download is left behind. Cancelling `ctx` aborts the transfer.
Result<std::string> Download(const Context& ctx, const std::string& url, const ProgressFn& progress);

// The system's verdict on the file's Authenticode signature; fails with a text
// beginning "signature verification failed: ".
Status verifyDownloadedIntegrity(const std::string& path);

}  // namespace vantelo::downloader
