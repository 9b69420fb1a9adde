/*
 * Serves the compiled-in page files. A request path is percent-decoded, stripped of leading
 * slashes, defaulted to index.html and matched exactly against the generated table, then paired
 * with a MIME type chosen by its lower-cased extension. A failed decode or a missing file gives
 * nullopt.
 */
#include "shell/webview/page_assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vantelo::shell {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' needs two hex digits after it, so "a%2" or "%zz" makes the whole path invalid, while "%2F"
// becomes '/'. A '+' stays as it is.
std::optional<std::string> percentDecode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = hexValue(in[i + 1]);
        const int lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

std::string_view mimeTypeFor(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/lib.v2/app" gets
    // application/octet-stream, while "/a/B.JS" gets text/javascript after lowering.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

std::optional<PageAsset> findPageAsset(std::string_view path) {
    auto decoded = percentDecode(path);
    if (!decoded) return std::nullopt;
    std::string rel = *decoded;
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    if (rel.empty()) rel = "index.html";
    // Linear scan with exact, case-sensitive comparison and no folding of "." or ".." segments, so
    // a path matches only when the table holds it literally.
    for (unsigned long i = 0; i < kEmbeddedFileCount; ++i) {
        if (rel == kEmbeddedFiles[i].path) {
            // The data view points into the static table, so it stays valid for the life of the
            // program.
            return PageAsset{std::string_view(kEmbeddedFiles[i].data, kEmbeddedFiles[i].size), mimeTypeFor(rel)};
        }
    }
    return std::nullopt;
}

}  // namespace vantelo::shell
