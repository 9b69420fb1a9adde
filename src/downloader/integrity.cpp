/*
 * Passes the path to the platform's Authenticode check and returns its status unchanged.
 */
#include "downloader/download.h"
#include "platform/authenticode.h"

namespace vantelo::downloader {

Status verifyDownloadedIntegrity(const std::string& path) { return platform::verifyAuthenticodeStatus(path); }

}  // namespace vantelo::downloader
