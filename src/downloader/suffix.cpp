/*
 * Chooses a file suffix for a download from the Content-Disposition header, then from the URLs,
 * falling back to ".download". extensionOf is the shared rule for where an extension begins.
 */
#include "downloader/suffix.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "base/format.h"

namespace vantelo::downloader {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

constexpr std::string_view kDefaultSuffix = ".download";

}  // namespace

std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // A separator after the dot means the dot belongs to a folder, so "a.b/c" has no extension.
    if (name.find_first_of("/\\", dot) != std::string_view::npos) return {};
    return std::string(name.substr(dot));
}

std::string suffixFromContentDisposition(std::string_view header) {
    std::size_t start = 0;
    while (start <= header.size()) {
        auto end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        const std::string part(trimSpace(header.substr(start, end - start)));
        // Parameter names are matched case-insensitively. "filename*=" does not match, because "*"
        // stands where "=" is required.
        if (lower(part).rfind("filename=", 0) == 0) {
            std::string_view name = std::string_view(part).substr(9);
            while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
            while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
            // Quotes are stripped from both ends. A filename without an extension does not end the
            // search, so later parameters are still read; "attachment; filename="Setup.EXE"" gives
            // ".exe".
            if (auto ext = extensionOf(lower(std::string(name))); !ext.empty()) return ext;
        }
        start = end + 1;
    }
    return {};
}

std::string suffixFromURL(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return {};
    std::string ext;
    char* path = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK && path != nullptr) {
        // With CURLU_URLDECODE an encoded dot, as in "setup%2Eexe", still yields ".exe".
        ext = lower(extensionOf(path));
    }
    curl_free(path);
    curl_url_cleanup(u);
    return ext;
}

std::string chooseSuffix(const std::optional<std::string>& contentDisposition, const std::string& finalURL,
                         const std::string& requestedURL) {
    std::string suffix;
    if (contentDisposition && !contentDisposition->empty()) suffix = suffixFromContentDisposition(*contentDisposition);
    if (suffix.empty()) suffix = kDefaultSuffix;
    // A header that itself names ".download" is treated like no header.
    if (suffix != kDefaultSuffix) return suffix;
    // Only the final URL's extension, then the requested one's, can improve on it.
    for (const std::string& url : {finalURL.empty() ? requestedURL : finalURL, requestedURL}) {
        if (auto ext = suffixFromURL(url); !ext.empty()) return ext;
    }
    return std::string(kDefaultSuffix);
}

}  // namespace vantelo::downloader
