#include "platform/linux/authenticode_pe.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/authenticode.h"
#include "support/scratch_env.h"
#include "vantelo/build_config.h"

namespace vantelo::platform::authenticode {
namespace {

namespace fs = std::filesystem;

const fs::path kSigned = fs::path(std::string(build::kBinaryDir)) / "demo" / "files" / "korvan-sketch-setup-1.2.0.exe";

void put32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

class HostilePeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kSigned)) << "the demo installers are missing: build the vantelo_demo target";
        original = testing::readFile(kSigned);
        Result<InputFile> file = InputFile::open(kSigned.string());
        ASSERT_TRUE(file);
        const auto found = readPeLayout(*file);
        ASSERT_TRUE(found);
        layout = *found;
        ASSERT_GT(layout.certTableSize, 0u);
    }

    // The trust step's verdict and the signer step's outcome for `bytes`.
    std::string judge(const std::string& bytes) {
        const fs::path path = env.root() / "patched.exe";
        testing::writeFile(path, bytes);
        Status trust = verifyTrust(path.string());
        Result<std::string> name = signerDisplayName(path.string());
        return (trust ? std::string("trusted") : trust.error().text()) + " / " +
               (name ? *name : name.error().text());
    }

    testing::ScratchEnv env;
    std::string original;
    PeLayout layout;
};

TEST_F(HostilePeTest, DigestLeavesOutChecksumAndCertificateTable) {
    EXPECT_EQ(judge(original), "trusted / Korvan Demo Software Limited");
    // The checksum field is not covered: changing it keeps the signature valid.
    std::string checksum = original;
    put32(checksum, layout.checksumOffset, 0x12345678);
    EXPECT_EQ(judge(checksum), "trusted / Korvan Demo Software Limited");
    // Bytes appended after the table are covered.
    EXPECT_EQ(judge(original + std::string(8, '\0')), "WinVerifyTrust returned 0x80096010 / Korvan Demo Software Limited");
}

TEST_F(HostilePeTest, BrokenCertificateTablesAreNoSignature) {
    const std::size_t dir = layout.certDirectoryOffset;
    const std::size_t table = layout.certTableOffset;
    const std::string none = "WinVerifyTrust returned 0x800B0100 / CryptQueryObject failed";

    std::string beyond = original;  // the table claims to run past the end of the file
    put32(beyond, dir + 4, 0xFFFFFFF0);
    EXPECT_EQ(judge(beyond), none);

    std::string inHeaders = original;  // the table claims to start inside the headers
    put32(inHeaders, dir, 16);
    EXPECT_EQ(judge(inHeaders), none);

    std::string hugeEntry = original;  // an entry longer than the table
    put32(hugeEntry, table, 0xFFFFFFFF);
    EXPECT_EQ(judge(hugeEntry), none);

    std::string wrongType = original;  // an X.509 entry instead of PKCS #7
    wrongType[table + 6] = 0x01;
    EXPECT_EQ(judge(wrongType), none);

    std::string garbage = original;  // DER that is not PKCS #7
    std::memset(garbage.data() + table + 8, 0x30, 64);
    EXPECT_EQ(judge(garbage), none);

    std::string truncated = original.substr(0, table + 100);  // signature cut short
    put32(truncated, dir + 4, 100);
    put32(truncated, table, 100);
    EXPECT_EQ(judge(truncated), none);

    std::string noPe = original;  // "PE\0\0" moved out of the file
    put32(noPe, 0x3C, 0x7FFFFFF0);
    EXPECT_EQ(judge(noPe), "WinVerifyTrust returned 0x800B0003 / CryptQueryObject failed");
}

}  // namespace
}  // namespace vantelo::platform::authenticode
