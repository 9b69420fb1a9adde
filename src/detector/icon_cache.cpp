/*
 * Memoises icon extraction in a process-wide map guarded by a mutex. cachedExtract builds a key
 * from the file's current status and returns the stored URL when the key is present. Otherwise it
 * extracts with the lock released and stores the result, so an unchanged file is looked up, not
 * extracted again.
 */
#include "detector/icon_cache.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/format.h"
#include "detector/icon_sources.h"
#include "detector/info.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;

struct IconCache {
    std::mutex mu;
    std::unordered_map<std::string, std::string> urls;
};

IconCache& iconCache() {
    // A function-local static, built on first use with thread-safe initialisation. Entries are
    // only ever added or overwritten, never removed.
    static IconCache cache;
    return cache;
}

}  // namespace

std::string iconCacheKey(const std::string& path, int index) {
    const auto host = hostFile(path);
    if (!host) return {};
    std::error_code ec;
    const auto status = fs::status(*host, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return {};
    // The `ec` from fs::status is reused here and reset by each later successful call.
    const auto size = fs::file_size(*host, ec);  // fails for anything but a regular file
    if (ec) return {};
    const auto modified = fs::last_write_time(*host, ec);
    if (ec) return {};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::file_clock::to_sys(modified).time_since_epoch())
                        .count();
    // The path goes in exactly as given, so one file spelled with different letter case gets
    // separate entries.
    return strprintf("%s|%d|%lld|%lld", path.c_str(), index, static_cast<long long>(ns),
                     static_cast<long long>(size));
}

std::string cachedExtract(const std::string& path, int index) {
    if (path.empty()) return {};
    const std::string key = iconCacheKey(path, index);
    if (key.empty()) return {};
    IconCache& cache = iconCache();
    {
        std::lock_guard lock(cache.mu);
        if (const auto it = cache.urls.find(key); it != cache.urls.end()) return it->second;
    }
    std::string url = extractWindowsIcon(path, index);
    std::lock_guard lock(cache.mu);
    // operator[] inserts a new entry or replaces one stored by a concurrent extraction of the same
    // key.
    cache.urls[key] = url;
    return url;
}

}  // namespace vantelo::detector
