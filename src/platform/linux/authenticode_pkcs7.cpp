/*
 * Wraps an embedded PKCS #7 signature in Signature and answers the trust questions with OpenSSL.
 * parse decodes the DER and, when it signs an Authenticode statement, keeps the statement's
 * content bytes with its stated digest algorithm and digest. verifySigner checks the signer's
 * signature over that content without chain checks. verifyChain then chains the signer to roots
 * from the system bundle and the build's extra bundle, judged at a verified time stamp's time when
 * there is one. Failures become WinVerifyTrust status codes, and signerName picks a display name
 * from the signer's certificate.
 */
#include "platform/linux/authenticode_pkcs7.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/authenticode.h"
#include "vantelo/build_config.h"

namespace vantelo::platform::authenticode {
namespace {

// The content type an Authenticode signature must sign; a signed message of any other type parses
// but keeps no content or digest.
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// The unsigned signer attribute in which timestampTime looks for a time-stamp token.
constexpr const char* kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";
// Loaded only when present; without it the trusted roots are those of the build's extra bundle
// alone.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// Returned by both verifySigner and verifyChain when the signer's certificate cannot be found.
constexpr std::uint32_t kNoSignerCert = 0x80096002;  // TRUST_E_NO_SIGNER_CERT

// Lets unique_ptr call an OpenSSL free function without storing a function pointer per object.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using TsVerifyPtr = std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

// Error queues are per thread; leave nothing behind for the next caller.
struct ClearErrors {
    // Declared first in each method so the queue is emptied on every return path, the early ones
    // included.
    ~ClearErrors() { ERR_clear_error(); }
};

// Length of the DER tag and length octets at the start of `data`, or 0.
std::size_t derHeaderLength(const unsigned char* data, long size) {
    const unsigned char* p = data;
    long length = 0;
    int tag = 0, cls = 0;
    // Bit 0x80 of the result flags a parse error; otherwise p has moved past tag and length, e.g.
    // 30 82 hi lo gives a header of 4 bytes.
    if (ASN1_get_object(&p, &length, &tag, &cls, size) & 0x80) return 0;
    return static_cast<std::size_t>(p - data);
}

// Translates the error left by X509_verify_cert; any code not listed becomes kFail.
std::uint32_t chainStatus(int x509Error) {
    switch (x509Error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return trust_status::kExpired;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return trust_status::kUntrustedRoot;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return trust_status::kChaining;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
            return trust_status::kCertSignature;
        case X509_V_ERR_INVALID_PURPOSE:
            return trust_status::kWrongUsage;
        default:
            return trust_status::kFail;
    }
}

std::string asn1Text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    // The result is the byte length or negative; the UTF-8 copy belongs to OpenSSL's allocator and
    // is freed after copying.
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

// What a 256-unit UTF-16 buffer holds of `text`: up to its first NUL and at
// most 255 units; half a surrogate pair left at the end reads as U+FFFD.
std::string windowsNameBuffer(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length; a stray or invalid byte is copied as one unit,
        // and only 4-byte sequences take two UTF-16 units.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        const std::size_t need = len == 4 ? 2 : 1;
        // With 254 units used, a 4-byte character gives 256 > 255, so U+FFFD fills the last unit;
        // at exactly 255 nothing is added.
        if (units + need > 255) {
            if (units < 255) out += "\xEF\xBF\xBD";
            break;
        }
        out.append(text.substr(i, len));
        units += need;
        i += len;
    }
    return out;
}

// The time of a valid RFC 3161 time stamp over the signer's signature, or
// nullopt when it carries none that verifies against `store`. A signature
// that was time-stamped is judged at that time, so certificates that expired
// later keep it valid.
std::optional<std::time_t> timestampTime(PKCS7_SIGNER_INFO* signer, X509_STORE* store) {
    ObjectPtr oid(OBJ_txt2obj(kRfc3161TimestampOid, 1));
    const int index = oid ? X509at_get_attr_by_OBJ(signer->unauth_attr, oid.get(), -1) : -1;
    if (index < 0) return std::nullopt;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(signer->unauth_attr, index), 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    // The attribute value is the DER of a whole PKCS #7 time-stamp token.
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
    if (!token) return std::nullopt;
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) return std::nullopt;

    // The token's imprint must be the digest of this signature's value.
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    const EVP_MD* md = EVP_get_digestbyobj(algorithm);
    if (md == nullptr || signer->enc_digest == nullptr) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The imprint must cover the signer's encrypted digest (the signature value) hashed with the
    // imprint's own algorithm.
    if (EVP_Digest(ASN1_STRING_get0_data(signer->enc_digest), ASN1_STRING_length(signer->enc_digest), digest,
                   &length, md, nullptr) != 1) {
        return std::nullopt;
    }
    const ASN1_OCTET_STRING* stated = TS_MSG_IMPRINT_get_msg(imprint);
    if (static_cast<int>(length) != ASN1_STRING_length(stated) ||
        std::memcmp(digest, ASN1_STRING_get0_data(stated), length) != 0) {
        return std::nullopt;
    }

    // The token's own signature, by a time-stamping certificate under a trusted root.
    TsVerifyPtr verify(TS_VERIFY_CTX_new());
    // The extra reference leaves store owned by the caller's StorePtr after the verify context
    // releases its own.
    if (!verify || X509_STORE_up_ref(store) != 1) return std::nullopt;
    TS_VERIFY_CTX_set_store(verify.get(), store);  // the context now holds that reference
    // Only the token's signature and chain are checked here; its imprint was already compared
    // above.
    TS_VERIFY_CTX_set_flags(verify.get(), TS_VFY_SIGNATURE);
    if (TS_RESP_verify_token(verify.get(), token.get()) != 1) return std::nullopt;

    std::tm when{};
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &when) != 1) return std::nullopt;
    // timegm reads the broken-down time as UTC, which is how ASN1 times are stated.
    return timegm(&when);
}

}  // namespace

std::optional<Signature> Signature::parse(const std::vector<unsigned char>& der) {
    ClearErrors clear;
    if (der.empty()) return std::nullopt;
    const unsigned char* p = der.data();
    PKCS7* raw = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    if (raw == nullptr) return std::nullopt;
    // The Signature owns raw from here, so every later return, the nullopt ones included, frees
    // it.
    Signature sig(raw);
    if (!PKCS7_type_is_signed(raw) || raw->d.sign == nullptr) return std::nullopt;

    const PKCS7* contents = raw->d.sign->contents;
    char oid[64] = {};
    if (contents == nullptr || contents->type == nullptr ||
        OBJ_obj2txt(oid, sizeof oid, contents->type, 1) <= 0 || std::string_view(oid) != kSpcIndirectDataOid ||
        contents->d.other == nullptr || contents->d.other->type != V_ASN1_SEQUENCE) {
        // digestMd_ stays null and content_ empty, so verifySigner answers kNoSignature.
        return sig;  // signed, but not over an Authenticode statement
    }
    const ASN1_STRING* statement = contents->d.other->value.sequence;
    const unsigned char* data = ASN1_STRING_get0_data(statement);
    const long size = ASN1_STRING_length(statement);
    // content_ holds the statement without its own tag and length, the form handed to PKCS7_verify
    // as the signed content.
    const std::size_t header = derHeaderLength(data, size);
    if (header == 0) return sig;
    sig.content_.assign(data + header, data + size);

    // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
    const unsigned char* q = data;
    STACK_OF(ASN1_TYPE)* fields = d2i_ASN1_SEQUENCE_ANY(nullptr, &q, size);
    if (fields == nullptr) return sig;
    // With fewer than two fields, or a digest field that does not decode, no digest algorithm is
    // recorded and the signature counts as unsigned.
    if (sk_ASN1_TYPE_num(fields) >= 2) {
        const ASN1_TYPE* digestInfo = sk_ASN1_TYPE_value(fields, 1);
        if (digestInfo->type == V_ASN1_SEQUENCE) {
            const unsigned char* r = ASN1_STRING_get0_data(digestInfo->value.sequence);
            SigPtr info(d2i_X509_SIG(nullptr, &r, ASN1_STRING_length(digestInfo->value.sequence)));
            if (info) {
                const X509_ALGOR* algorithm = nullptr;
                const ASN1_OCTET_STRING* digest = nullptr;
                X509_SIG_get0(info.get(), &algorithm, &digest);
                const ASN1_OBJECT* algorithmOid = nullptr;
                X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
                // An algorithm OpenSSL does not know gives null, which is also treated as no
                // signature.
                sig.digestMd_ = EVP_get_digestbyobj(algorithmOid);
                const unsigned char* d = ASN1_STRING_get0_data(digest);
                sig.digest_.assign(d, d + ASN1_STRING_length(digest));
            }
        }
    }
    sk_ASN1_TYPE_pop_free(fields, ASN1_TYPE_free);
    return sig;
}

std::uint32_t Signature::verifySigner() const {
    ClearErrors clear;
    if (digestMd_ == nullptr || content_.empty()) return trust_status::kNoSignature;
    // Exactly one signer is accepted; zero or several give kNoSignature.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7_.get())) != 1) return trust_status::kNoSignature;
    BioPtr content(BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
    if (!content) return trust_status::kFail;
    // PKCS7_NOVERIFY skips chain building, which verifyChain does separately with its own roots
    // and time.
    if (PKCS7_verify(p7_.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) == 1) return 0;
    // The reason of the last queued error picks the status; ClearErrors empties the queue
    // afterwards.
    switch (ERR_GET_REASON(ERR_peek_last_error())) {
        case PKCS7_R_DIGEST_FAILURE:
            return trust_status::kBadDigest;
        case PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND:
        case PKCS7_R_NO_SIGNERS:
            return kNoSignerCert;
        default:
            return trust_status::kBadSignature;
    }
}

X509* Signature::signerCertificate() const {
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7_.get());
    if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) return nullptr;
    const PKCS7_SIGNER_INFO* first = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    // The signer must be named by issuer and serial; a signer info without that form yields null.
    if (first->issuer_and_serial == nullptr) return nullptr;
    return X509_find_by_issuer_and_serial(p7_->d.sign->cert, first->issuer_and_serial->issuer,
                                          first->issuer_and_serial->serial);
}

std::uint32_t Signature::verifyChain() const {
    ClearErrors clear;
    X509* signer = signerCertificate();
    if (signer == nullptr) return kNoSignerCert;

    StorePtr store(X509_STORE_new());
    if (!store) return trust_status::kFail;
    std::error_code ec;
    // A failed or missing load only leaves fewer roots; the queued errors are cleared below.
    if (std::filesystem::exists(kSystemBundle, ec)) X509_STORE_load_file(store.get(), kSystemBundle);
    const std::string extra(build::kTrustBundle);
    if (!extra.empty()) X509_STORE_load_file(store.get(), extra.c_str());
    ERR_clear_error();  // an unreadable bundle only means fewer roots

    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The signature's own certificates serve as untrusted intermediates for building the chain.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7_->d.sign->cert) != 1) {
        return trust_status::kFail;
    }
    PKCS7_SIGNER_INFO* first = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7_.get()), 0);
    // Without a verified time stamp the current time applies, so an expired signer certificate
    // fails with kExpired.
    if (const auto stamped = timestampTime(first, store.get())) X509_STORE_CTX_set_time(ctx.get(), 0, *stamped);
    // Drops errors queued by the time-stamp attempt so they cannot be mistaken for chain errors.
    ERR_clear_error();
    if (X509_verify_cert(ctx.get()) != 1) return chainStatus(X509_STORE_CTX_get_error(ctx.get()));

    // The signer's certificate must allow code signing when it limits its uses.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(signer) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
        return trust_status::kWrongUsage;
    }
    return 0;
}

Result<std::string> Signature::signerName() const {
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7_.get())) < 1) {
        return Error("CryptMsgGetParam(CERT_INFO size) failed");
    }
    X509* cert = signerCertificate();
    if (cert == nullptr) return Error("signing certificate not found in embedded store");
    return simpleDisplayName(cert);
}

std::string simpleDisplayName(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    // The first attribute found in the order CN, OU, O, email wins, taking its first occurrence.
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index >= 0) {
            return windowsNameBuffer(asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index))));
        }
    }
    std::string name;
    // Fallback: the first email among the subject's alternative names; with none, the name is
    // empty.
    auto* alternatives = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (alternatives != nullptr) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives, i);
            if (entry->type == GEN_EMAIL) {
                name = asn1Text(entry->d.rfc822Name);
                break;
            }
        }
        GENERAL_NAMES_free(alternatives);
    }
    // Clears anything X509_get_ext_d2i left queued, e.g. from a malformed extension.
    ERR_clear_error();
    return windowsNameBuffer(name);
}

}  // namespace vantelo::platform::authenticode
