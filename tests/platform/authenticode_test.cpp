/*
 * Tests the Authenticode checks against demo installers from the build tree and against files made
 * in a scratch directory. verifyAuthenticodeStatus runs osslsigncode and passes any trusted
 * signature. It reports failures as kPrefix followed by the checker's own trimmed output.
 * verifyTrust and signerDisplayName are also checked: they must leave the temporary directory
 * empty. signerDisplayName must read the signer's name even when the digest no longer matches.
 */
#include "platform/authenticode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_env.h"
#include "vantelo/build_config.h"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;

// Both folders sit under the build's binary directory, so the tests depend on the demo target
// having been built first.
const fs::path kFiles = fs::path(std::string(build::kBinaryDir)) / "demo" / "files";
const fs::path kTestFiles = fs::path(std::string(build::kBinaryDir)) / "demo" / "testfiles";
// Every failure text from verifyAuthenticodeStatus must start with this exact prefix, including
// its trailing space.
const std::string kPrefix = "signature verification failed: ";

class AuthenticodeStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails early with a hint instead of letting every case fail on a missing file.
        ASSERT_TRUE(fs::exists(kFiles / "korvan-sketch-setup-1.2.0.exe"))
            << "the demo installers are missing: build the vantelo_demo target";
    }
    // Gives each test a scratch root and temporary directory, and a set() that changes environment
    // variables for the test.
    testing::ScratchEnv env;
};

TEST_F(AuthenticodeStatusTest, ValidSignaturesPassWhoeverSigned) {
    // Only the publisher check looks at who signed; any trusted signature passes here.
    for (const char* name : {"korvan-sketch-setup-1.2.0.exe", "korvan-ledger-3.1.0.msi",
                             "korvan-sketch-setup-1.2.0-otherpublisher.exe"}) {
        // The checker is handed a path string, so the path is converted with string() rather than
        // passed as fs::path.
        Status status = verifyAuthenticodeStatus((kFiles / name).string());
        // The error text is only read when the status failed, since error() is only meaningful
        // then.
        EXPECT_TRUE(status) << name << ": " << (status ? "" : status.error().text());
    }
    // A certificate that expired after a time stamp from the demo authority.
    Status stamped = verifyAuthenticodeStatus((kTestFiles / "sketch-expired-stamped.exe").string());
    EXPECT_TRUE(stamped) << (stamped ? "" : stamped.error().text());
}

TEST_F(AuthenticodeStatusTest, InvalidFilesFailWithTheCheckersOwnWords) {
    // Text with an .exe name, to show the checker decides by content and not by extension.
    const fs::path text = env.root() / "notes.exe";
    testing::writeFile(text, "just text\n");
    const struct {
        fs::path path;
        std::string excerpt;
    } cases[] = {
        {kFiles / "korvan-sketch-setup-1.2.0-unsigned.exe", "No signature found"},
        {kFiles / "korvan-sketch-setup-1.2.0-tampered.exe", "MISMATCH"},
        {text, "unsupported input file type"},
    };
    for (const auto& c : cases) {
        Status status = verifyAuthenticodeStatus(c.path.string());
        ASSERT_FALSE(status) << c.path;
        const std::string message = status.error().text();
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with kPrefix.
        EXPECT_EQ(message.rfind(kPrefix, 0), 0u) << message;
        EXPECT_NE(message.find(c.excerpt), std::string::npos) << message;
        // the checker's output, trimmed
        EXPECT_NE(message[kPrefix.size()], ' ');
        EXPECT_NE(message.back(), '\n');
    }
}

TEST_F(AuthenticodeStatusTest, PathReachesTheCheckerAsOneArgument) {
    // Characters a command interpreter would act on, and a leading dash.
    const fs::path odd = env.root() / "-in $(touch pwned) 'x\" ; y.exe";
    // A validly signed copy under the odd name: if the name were split or interpreted,
    // verification would fail or a file called pwned would appear.
    fs::copy_file(kFiles / "korvan-sketch-setup-1.2.0.exe", odd);
    Status status = verifyAuthenticodeStatus(odd.string());
    EXPECT_TRUE(status) << (status ? "" : status.error().text());
    // The relative check looks in the current working directory, and the next one looks in the
    // scratch root.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(env.root() / "pwned"));
}

TEST_F(AuthenticodeStatusTest, MissingCheckerFailsEveryFile) {
    const fs::path empty = env.root() / "empty-bin";
    fs::create_directories(empty);
    // With PATH holding only an empty directory, the checker program cannot be found.
    env.set("PATH", empty.string());
    Status status = verifyAuthenticodeStatus((kFiles / "korvan-sketch-setup-1.2.0.exe").string());
    ASSERT_FALSE(status);
    const std::string message = status.error().text();
    // A launch failure is reported with its own "running osslsigncode: " lead-in after kPrefix.
    EXPECT_EQ(message.rfind(kPrefix + "running osslsigncode: ", 0), 0u) << message;
    // That lead-in is 22 characters, so a longer message proves a reason follows it, e.g. 32 + 22
    // = 54 when kPrefix is 32 long.
    EXPECT_GT(message.size(), kPrefix.size() + 22);
}

TEST_F(AuthenticodeStatusTest, LeavesNoScratchFilesBehind) {
    ASSERT_TRUE(verifyAuthenticodeStatus((kFiles / "korvan-ledger-3.1.0.msi").string()));
    ASSERT_TRUE(verifyTrust((kFiles / "korvan-ledger-3.1.0.msi").string()));
    ASSERT_TRUE(signerDisplayName((kFiles / "korvan-ledger-3.1.0.msi").string()));
    // The streamed path is only evaluated when the expectation fails, so the iterator is only
    // dereferenced when the directory holds at least one entry.
    EXPECT_TRUE(fs::is_empty(env.tempDir())) << fs::directory_iterator(env.tempDir())->path();
}

TEST(AuthenticodeSignerTest, SignerStepErrors) {
    testing::ScratchEnv env;
    const fs::path text = env.root() / "plain.exe";
    testing::writeFile(text, "plain text, not a program\n");
    const struct {
        fs::path path;
        std::string result;
    } cases[] = {
        {kFiles / "korvan-sketch-setup-1.2.0.exe", "Korvan Demo Software Limited"},
        {kFiles / "korvan-ledger-3.1.0.msi", "Korvan Demo Software Limited"},
        {kFiles / "korvan-sketch-setup-1.2.0-otherpublisher.exe", "Other Demo Publisher Ltd"},
        // a bad digest does not stop the name from being read
        {kFiles / "korvan-sketch-setup-1.2.0-tampered.exe", "Korvan Demo Software Limited"},
        {kFiles / "korvan-sketch-setup-1.2.0-unsigned.exe", "error: CryptQueryObject failed"},
        {text, "error: CryptQueryObject failed"},
        {env.root() / "missing.exe", "error: CryptQueryObject failed"},
    };
    for (const auto& c : cases) {
        Result<std::string> name = signerDisplayName(c.path.string());
        // Success and failure share one comparison: a name is compared as is, and an error as
        // "error: " plus its text.
        EXPECT_EQ(name ? *name : "error: " + name.error().text(), c.result) << c.path;
    }
    // A three-byte path with an embedded NUL cannot name a file, so it is rejected before any
    // lookup.
    Result<std::string> nul = signerDisplayName(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "invalid argument");
}

}  // namespace
}  // namespace vantelo::platform
