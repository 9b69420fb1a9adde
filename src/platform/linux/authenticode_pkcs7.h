#pragma once
// An embedded Authenticode signature: a PKCS #7 signed-data structure whose
// content (SpcIndirectDataContent) states the digest of the signed file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include "base/result.h"

namespace vantelo::platform::authenticode {

class Signature {
public:
    // nullopt when `der` is not a PKCS #7 signed-data structure.
    static std::optional<Signature> parse(const std::vector<unsigned char>& der);

    // The digest that the signed content states for the file, and its
    // algorithm (nullptr when the content is not an Authenticode statement).
    const EVP_MD* statedDigestAlgorithm() const { return digestMd_; }
    const std::vector<unsigned char>& statedDigest() const { return digest_; }

    // 0 when the signer's signature over the content verifies, else the trust
    // status code of the failure.
    std::uint32_t verifySigner() const;

    // 0 when the first signer's certificate chains to a trusted root (the
    // system bundle plus the build's extra bundle), every certificate of the
    // chain is within its validity period (at the time of a valid RFC 3161
    // time stamp on the signature, else now) and the signer's certificate may
    // sign code; else the trust status code. Revocation is not consulted.
    std::uint32_t verifyChain() const;

    // The simple display name of the first signer's certificate (see
    // signerDisplayName in platform/authenticode.h for the errors).
    Result<std::string> signerName() const;

private:
    struct FreePkcs7 {
        void operator()(PKCS7* p) const { PKCS7_free(p); }
    };
    explicit Signature(PKCS7* p7) : p7_(p7) {}
    X509* signerCertificate() const;

    std::unique_ptr<PKCS7, FreePkcs7> p7_;
    std::vector<unsigned char> content_;  // the signed content's value bytes
    const EVP_MD* digestMd_ = nullptr;
    std::vector<unsigned char> digest_;
};

// The simple display name Windows gives a certificate: the subject's first
// common name, else organisational unit, organisation, e-mail address, else
// the first e-mail address among its alternative names; cut at a NUL and to
// 255 UTF-16 units.
std::string simpleDisplayName(X509* cert);

}  // namespace vantelo::platform::authenticode
