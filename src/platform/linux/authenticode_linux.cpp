// Authenticode on Linux: work in progress; every check fails closed for now.
#include "platform/authenticode.h"

namespace vantelo::platform {

Status verifyAuthenticodeStatus(const std::string&) {
    return Error("signature verification failed: not available yet");
}
Status verifyTrust(const std::string&) { return Error("WinVerifyTrust returned 0x800B010B"); }
Result<std::string> signerDisplayName(const std::string&) { return Error("CryptQueryObject failed"); }

}  // namespace vantelo::platform
