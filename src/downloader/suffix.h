#pragma once
// The suffix of a downloaded file, from what the server says about it.
#include <optional>
#include <string>
#include <string_view>

namespace vantelo::downloader {

// The text from the last "." of `name` to its end, provided no "/" or "\"
// follows that dot; empty when there is no such dot. Case is kept.
std::string extensionOf(std::string_view name);

// The lower-case extension of the first "filename=" parameter of a
// Content-Disposition value that has one; empty when none does. The extended
// form ("filename*=") is not read.
std::string suffixFromContentDisposition(std::string_view header);

// The lower-case extension of the URL's percent-decoded path; empty when the
// URL does not parse or its path has none.
std::string suffixFromURL(const std::string& url);

// The suffix for a download: the header's extension, else (also when that is
// ".download") the final URL's, then the requested URL's; ".download" when
// nothing yields one.
std::string chooseSuffix(const std::optional<std::string>& contentDisposition, const std::string& finalURL,
                         const std::string& requestedURL);

}  // namespace vantelo::downloader
