/*
 * Checks simpleDisplayName, which picks one display name from a certificate's subject.
 * Certificates are built in memory with only a subject and an optional e-mail alternative name.
 * The common name wins over other attributes, then the unit, the organisation and the e-mail
 * address. Results are cut to 255 UTF-16 units without leaving half a surrogate pair.
 */
#include "platform/linux/authenticode_pkcs7.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantelo::platform::authenticode {
namespace {

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate with just a subject (and, when given, an e-mail alternative name).
CertPtr certificate(const std::vector<std::pair<int, std::string>>& subject, const std::string& altEmail = "") {
    // CertPtr frees the certificate through X509_free when it goes out of scope.
    CertPtr cert(X509_new(), X509_free);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [nid, value] : subject) {
        // Entries are appended in the given order, each as a UTF8String. That order is what
        // "first" refers to in the cases below.
        X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    }
    if (!altEmail.empty()) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, ("email:" + altEmail).c_str());
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    return cert;
}

TEST(SimpleDisplayNameTest, PicksTheFirstAttributeWindowsWould) {
    const struct {
        std::vector<std::pair<int, std::string>> subject;
        std::string altEmail;
        std::string name;
    } cases[] = {
        {{{NID_countryName, "GB"}, {NID_organizationName, "Org"}, {NID_commonName, "Common"}}, "", "Common"},
        {{{NID_commonName, "First"}, {NID_commonName, "Second"}}, "", "First"},
        {{{NID_organizationName, "Org"}, {NID_organizationalUnitName, "Unit"}}, "", "Unit"},
        {{{NID_countryName, "GB"}, {NID_organizationName, "Org"}}, "", "Org"},
        {{{NID_pkcs9_emailAddress, "a@example.test"}}, "", "a@example.test"},
        {{{NID_countryName, "GB"}}, "b@example.test", "b@example.test"},
        {{{NID_countryName, "GB"}}, "", ""},
        {{{NID_commonName, "Korvan \xC3\x9C" "ber Ltd"}}, "", "Korvan \xC3\x9C" "ber Ltd"},
    };
    for (const auto& c : cases) {
        CertPtr cert = certificate(c.subject, c.altEmail);
        EXPECT_EQ(simpleDisplayName(cert.get()), c.name);
    }
}

TEST(SimpleDisplayNameTest, CutTo255Utf16Units) {
    const std::string ascii(300, 'a');
    // 300 ASCII characters are 300 UTF-16 units, so exactly the first 255 remain.
    EXPECT_EQ(simpleDisplayName(certificate({{NID_commonName, ascii}}).get()), std::string(255, 'a'));

    // U+1F600 needs two UTF-16 units: at units 255 and 256 only its first half
    // fits, which reads back as U+FFFD.
    const std::string straddling = std::string(254, 'b') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(simpleDisplayName(certificate({{NID_commonName, straddling}}).get()),
              std::string(254, 'b') + "\xEF\xBF\xBD");
    // With 253 leading characters the emoji takes units 254 and 255 and fits entirely, so only the
    // tail is dropped.
    const std::string fitting = std::string(253, 'c') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(simpleDisplayName(certificate({{NID_commonName, fitting}}).get()),
              std::string(253, 'c') + "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vantelo::platform::authenticode
