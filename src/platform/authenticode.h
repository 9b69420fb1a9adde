#pragma once
// Authenticode signatures embedded in installers (setup programs and MSI
// packages). Windows answers these questions with PowerShell's
// Get-AuthenticodeSignature, WinVerifyTrust and the CryptoAPI; on Linux
// osslsigncode and OpenSSL stand in, trusting the system CA bundle plus the
// build's extra bundle (vantelo::build::kTrustBundle).
#include <cstdint>
#include <string>

#include "base/result.h"

namespace vantelo::platform {

// The download check: the file's Authenticode status must be "valid" in the
// system's own judgement. Runs the system's checker as a child program with
// the path as a separate argument (Linux: `osslsigncode verify`). Passes when
// it ran and exited with 0; otherwise fails with
// "signature verification failed: <its output, trimmed; when that is empty,
// why it failed to run or its exit status>". A missing checker therefore
// fails every file.
Status verifyAuthenticodeStatus(const std::string& path);

// Status codes of the trust decision, as WinVerifyTrust returns them.
namespace trust_status {
inline constexpr std::uint32_t kNoSignature = 0x800B0100;        // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kSubjectFormUnknown = 0x800B0003; // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::uint32_t kBadDigest = 0x80096010;          // TRUST_E_BAD_DIGEST
inline constexpr std::uint32_t kBadSignature = 0x80090006;       // NTE_BAD_SIGNATURE
inline constexpr std::uint32_t kCertSignature = 0x80096004;      // TRUST_E_CERT_SIGNATURE
inline constexpr std::uint32_t kUntrustedRoot = 0x800B0109;      // CERT_E_UNTRUSTEDROOT
inline constexpr std::uint32_t kChaining = 0x800B010A;           // CERT_E_CHAINING
inline constexpr std::uint32_t kExpired = 0x800B0101;            // CERT_E_EXPIRED
inline constexpr std::uint32_t kWrongUsage = 0x800B0110;         // CERT_E_WRONG_USAGE
inline constexpr std::uint32_t kFail = 0x800B010B;               // TRUST_E_FAIL
inline constexpr std::uint32_t kFileNotFound = 0x80070002;       // HRESULT of ERROR_FILE_NOT_FOUND
}  // namespace trust_status

// The trust decision for the file's embedded signature (WinVerifyTrust with
// the generic Authenticode policy, no UI, revocation not consulted): the
// signature verifies over the file's contents and its signer chains to a
// trusted root. Fails with "WinVerifyTrust returned 0x%08X" and the status
// code of the failure; a path holding a NUL character fails with
// "invalid argument" before anything is read.
Status verifyTrust(const std::string& path);

// The display name (as Windows' simple display name gives it) of the
// certificate of the first signer of the file's primary embedded signature,
// cut to 255 UTF-16 units. Fails with "CryptQueryObject failed" when the file
// holds no embedded signature, "CryptMsgGetParam(CERT_INFO size) failed" when
// the signature names no signer, and "signing certificate not found in
// embedded store" when its certificates do not include the signer's.
Result<std::string> signerDisplayName(const std::string& path);

}  // namespace vantelo::platform
