/*
 * Tests sigverify's Check against the demo installers in the build tree. The tests cover the
 * accepted publisher names, signed files that pass, refused files with their exact error texts, a
 * path with an embedded NUL, and concurrent calls that leave the file untouched. checkText turns a
 * Status into an empty string on success or the error text on failure, so each expectation
 * compares one string. SetUp stops every test when the demo files have not been built.
 */
#include "sigverify/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_env.h"
#include "vantelo/build_config.h"

namespace vantelo::sigverify {
namespace {

namespace fs = std::filesystem;

const fs::path kFiles = fs::path(std::string(build::kBinaryDir)) / "demo" / "files";
const fs::path kTestFiles = fs::path(std::string(build::kBinaryDir)) / "demo" / "testfiles";

// A Status that converts to true means success, so an empty return always means the file was
// accepted.
std::string checkText(const fs::path& path) {
    Status result = Check(path.string());
    return result ? "" : result.error().text();
}

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kFiles / "korvan-sketch-setup-1.2.0.exe"))
            << "the demo installers are missing: build the vantelo_demo target";
    }
};

TEST_F(CheckTest, AcceptedNamesAreTheBuildsPublisherNames) {
    // Index 0 holds the full legal form and index 1 the abbreviated one; the refusal texts below
    // name both.
    EXPECT_EQ(expectedSigners()[0], "Korvan Demo Software Limited");
    EXPECT_EQ(expectedSigners()[1], "Korvan Demo Software Ltd");
}

TEST_F(CheckTest, MakersInstallersPass) {
    for (const char* name : {"korvan-sketch-setup-1.2.0.exe", "korvan-sketch-setup-1.3.0-beta.1.exe",
                             "korvan-tiles-setup-0.9.0.exe", "korvan-ledger-3.1.0.msi", "vantelo-setup-2.1.1.exe"}) {
        // Streaming the name makes a failure report which installer was refused.
        EXPECT_EQ(checkText(kFiles / name), "") << name;
    }
    // The abbreviated legal form is accepted too, also when only the
    // organisation names the signer (no common name).
    EXPECT_EQ(checkText(kTestFiles / "sketch-publisher-ltd.exe"), "");
    // This signer is named only in the certificate's organisation field.
    EXPECT_EQ(checkText(kTestFiles / "sketch-publisher-org.exe"), "");
    // A certificate that has expired since a time stamp vouched for the signature.
    EXPECT_EQ(checkText(kTestFiles / "sketch-expired-stamped.exe"), "");
}

TEST_F(CheckTest, RefusedFiles) {
    // env.root() gives a temporary folder for the text file posing as a program and for the path
    // that does not exist.
    testing::ScratchEnv env;
    const fs::path text = env.root() / "readme.exe";
    testing::writeFile(text, "not a program at all, only some text that is long enough to be read\n");

    // Every wrong-signer text ends with this suffix. Names that differ only by a trailing dot or
    // by letter case are refused, so the name comparison is exact.
    const std::string want = " (want Korvan Demo Software Limited or Ltd)";
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {kFiles / "korvan-sketch-setup-1.2.0-otherpublisher.exe",
         "unexpected signer \"Other Demo Publisher Ltd\"" + want},
        {kTestFiles / "ledger-otherpublisher.msi", "unexpected signer \"Other Demo Publisher Ltd\"" + want},
        {kTestFiles / "sketch-publisher-dot.exe", "unexpected signer \"Korvan Demo Software Limited.\"" + want},
        {kTestFiles / "sketch-publisher-case.exe", "unexpected signer \"korvan demo software limited\"" + want},
        {kFiles / "korvan-sketch-setup-1.2.0-unsigned.exe", "signature not trusted: WinVerifyTrust returned 0x800B0100"},
        {kTestFiles / "ledger-unsigned.msi", "signature not trusted: WinVerifyTrust returned 0x800B0100"},
        {kFiles / "korvan-sketch-setup-1.2.0-tampered.exe", "signature not trusted: WinVerifyTrust returned 0x80096010"},
        {kTestFiles / "sketch-expired.exe", "signature not trusted: WinVerifyTrust returned 0x800B0101"},
        {kTestFiles / "sketch-expired-stamped-late.exe", "signature not trusted: WinVerifyTrust returned 0x800B0101"},
        {kTestFiles / "sketch-untrusted.exe", "signature not trusted: WinVerifyTrust returned 0x800B0109"},
        {kTestFiles / "sketch-wrong-usage.exe", "signature not trusted: WinVerifyTrust returned 0x800B0110"},
        {text, "signature not trusted: WinVerifyTrust returned 0x800B0003"},
        {env.root() / "missing.exe", "signature not trusted: WinVerifyTrust returned 0x80070002"},
    };
    // Each case reports its path on failure, so one bad file does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(checkText(c.path), c.error) << c.path;
}

TEST_F(CheckTest, PathWithNulFailsAtTheTrustStep) {
    // The part before the NUL names an accepted installer, so a pass here would mean the path had
    // been cut short at the NUL.
    const std::string path = (kFiles / "korvan-sketch-setup-1.2.0.exe").string() + std::string(1, '\0') + "x";
    Status result = Check(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "signature not trusted: invalid argument");
}

TEST_F(CheckTest, ChangesNothingAndRunsConcurrently) {
    const fs::path file = kFiles / "korvan-tiles-setup-0.9.0.exe";
    const auto size = fs::file_size(file);
    const auto modified = fs::last_write_time(file);
    // Slots start non-empty, so an even slot that was never written fails its check.
    std::vector<std::string> results(4, "not run");
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Even-numbered threads check the good installer and odd ones the other publisher's file,
        // so passes and refusals run at the same time. Each thread writes only its own slot, so no
        // lock is needed.
        threads.emplace_back([&, i] {
            results[i] = checkText(i % 2 == 0 ? file : kFiles / "korvan-sketch-setup-1.2.0-otherpublisher.exe");
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].empty(), i % 2 == 0) << results[i];
    }
    // An unchanged size and write time show that checking did not write to the installer.
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(fs::last_write_time(file), modified);
}

}  // namespace
}  // namespace vantelo::sigverify
