#pragma once
// osslsigncode, run as a child program with an argument list: the download
// check, and the formats whose signature layout the launcher does not read
// itself (MSI packages).
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/linux/authenticode_files.h"

namespace vantelo::platform::authenticode {

// The trusted roots as one PEM file for osslsigncode's -CAfile: the system
// bundle itself when the build adds none, else a scratch copy of both.
struct TrustBundleFile {
    std::string path;
    std::optional<ScratchFile> scratch;  // removed with this object
};
Result<TrustBundleFile> trustBundleFile();

struct ToolOutcome {
    bool passed = false;   // ran and exited with 0
    std::string message;   // otherwise: its trimmed output, else why it failed
};

// `osslsigncode verify` on the file, with the trusted roots and no online
// revocation look-ups.
ToolOutcome osslsigncodeVerify(const std::string& path);

// The embedded signature's DER bytes (`osslsigncode extract-signature`), or
// nullopt when the file holds none or osslsigncode cannot run.
std::optional<std::vector<unsigned char>> osslsigncodeExtractSignature(const std::string& path);

}  // namespace vantelo::platform::authenticode
