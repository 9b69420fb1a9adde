#pragma once
// The places a product's icon can come from, tried in turn by LoadIconDataURL.
// Paths are as the registry gives them; file access goes through the host
// mapping of detector/info.h. Each yields empty text when it has nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/icon_extractor.h"

namespace vantelo::detector {

// Largest image file passed through as it is (512 KiB).
inline constexpr std::uintmax_t kMaxImageFileBytes = 524288;

// A small .png, .gif, .jpg/.jpeg or .webp file as a data URL of its own bytes,
// the MIME type chosen by the extension alone.
std::string imageFileDataURL(const std::string& path);

// An icon file beside the executable: <stem>.png, <stem>.ico, appicon.png,
// app.ico, icon.png, icon.ico, the first that exists and is not a folder.
std::string siblingIconFile(const std::string& exePath);

// The file's icon drawn into a PNG data URL (not cached).
std::string extractWindowsIcon(const std::string& path, int index);

// The file's icon at 48 × 48; a file without that icon gets the shell's icon
// for it, but only when index is 0.
std::optional<platform::Icon> extractHICON(const std::string& path, int index);
std::optional<platform::Icon> privateExtract(const std::string& path, int index, int size);
std::optional<platform::Icon> shGetFileIcon(const std::string& path);

}  // namespace vantelo::detector
