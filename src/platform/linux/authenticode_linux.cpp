// Authenticode on Linux. The download check runs osslsigncode; the trust
// decision and the signer's name come from the embedded PKCS #7 signature,
// read here for setup programs (PE) and through osslsigncode for MSI packages,
// and checked with OpenSSL against the system CA bundle plus the build's extra
// bundle. Failures carry the status codes WinVerifyTrust gives for them.
#include <cstring>
#include <optional>

#include "base/format.h"
#include "platform/authenticode.h"
#include "platform/linux/authenticode_files.h"
#include "platform/linux/authenticode_pe.h"
#include "platform/linux/authenticode_pkcs7.h"
#include "platform/linux/authenticode_tool.h"

namespace vantelo::platform {
namespace {

using authenticode::InputFile;
using authenticode::Signature;

// The text of a path that Windows could not take (UTF-16 conversion refuses a NUL).
constexpr const char* kInvalidArgument = "invalid argument";

bool isCompoundFile(const InputFile& file) {
    static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8];
    return file.read(0, head, sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

Error trustError(std::uint32_t status) { return Error("WinVerifyTrust returned 0x" + hex08(status)); }

std::uint32_t verifySignature(const Signature& signature) {
    if (const std::uint32_t status = signature.verifySigner(); status != 0) return status;
    return signature.verifyChain();
}

std::uint32_t trustStatus(const std::string& path) {
    Result<InputFile> file = InputFile::open(path);
    if (!file) return file.error().is(ErrorKind::NotFound) ? trust_status::kFileNotFound : trust_status::kFail;

    if (const auto layout = authenticode::readPeLayout(*file)) {
        const std::optional<Signature> signature = Signature::parse(authenticode::primarySignature(*file, *layout));
        if (!signature || signature->statedDigestAlgorithm() == nullptr) return trust_status::kNoSignature;
        if (authenticode::imageDigest(*file, *layout, signature->statedDigestAlgorithm()) != signature->statedDigest()) {
            return trust_status::kBadDigest;
        }
        return verifySignature(*signature);
    }

    if (isCompoundFile(*file)) {  // an MSI package
        const auto der = authenticode::osslsigncodeExtractSignature(path);
        const std::optional<Signature> signature = der ? Signature::parse(*der) : std::nullopt;
        if (!signature || signature->statedDigestAlgorithm() == nullptr) return trust_status::kNoSignature;
        if (const std::uint32_t status = verifySignature(*signature); status != 0) return status;
        // The package digest itself is osslsigncode's to compute.
        return authenticode::osslsigncodeVerify(path).passed ? 0 : trust_status::kBadDigest;
    }
    return trust_status::kSubjectFormUnknown;
}

std::optional<Signature> embeddedSignature(const std::string& path) {
    Result<InputFile> file = InputFile::open(path);
    if (!file) return std::nullopt;
    if (const auto layout = authenticode::readPeLayout(*file)) {
        return Signature::parse(authenticode::primarySignature(*file, *layout));
    }
    if (isCompoundFile(*file)) {
        const auto der = authenticode::osslsigncodeExtractSignature(path);
        if (der) return Signature::parse(*der);
    }
    return std::nullopt;
}

}  // namespace

Status verifyAuthenticodeStatus(const std::string& path) {
    authenticode::ToolOutcome outcome = authenticode::osslsigncodeVerify(path);
    if (outcome.passed) return okStatus();
    return Error("signature verification failed: " + outcome.message);
}

Status verifyTrust(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Error(kInvalidArgument);
    if (const std::uint32_t status = trustStatus(path); status != 0) return trustError(status);
    return okStatus();
}

Result<std::string> signerDisplayName(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Error(kInvalidArgument);
    const std::optional<Signature> signature = embeddedSignature(path);
    if (!signature) return Error("CryptQueryObject failed");
    return signature->signerName();
}

}  // namespace vantelo::platform
