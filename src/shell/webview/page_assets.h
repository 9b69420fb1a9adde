#pragma once
// The page's files, compiled into the program, and the MIME types they are
// served with.
#include <functional>
#include <optional>
#include <string_view>

namespace vantelo::shell {

struct PageAsset {
    std::string_view data;
    std::string_view mimeType;
};

// The file at `path` ("/index.html", "/lib/x.js"; "/" is the start page),
// without query or fragment. Percent-escapes are decoded.
std::optional<PageAsset> findPageAsset(std::string_view path);

// Where a window's files come from (tests serve pages of their own).
using PageSource = std::function<std::optional<PageAsset>(std::string_view path)>;

// The MIME type for a file name, by its extension.
std::string_view mimeTypeFor(std::string_view path);

// One compiled-in file; the table is generated at build time.
struct EmbeddedFile {
    const char* path;  // relative to the page folder, "/"-separated
    const char* data;
    unsigned long size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const unsigned long kEmbeddedFileCount;

}  // namespace vantelo::shell
