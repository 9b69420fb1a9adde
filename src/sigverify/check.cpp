/*
 * Decides whether a downloaded file may be run. The system's trust check on the embedded signature
 * must pass first, and only then is the signer's display name read and compared exactly against
 * the two publisher names from the build constants. Each failure returns an error that wraps the
 * underlying cause, and a wrong name is reported together with the accepted forms.
 */
#include "sigverify/check.h"

#include <string_view>

#include "base/format.h"
#include "platform/authenticode.h"
#include "vantelo/build_config.h"

namespace vantelo::sigverify {
namespace {

// The abbreviated legal form alone: the short name after the words it shares
// with the full name ("Ltd" of "Korvan Software Ltd").
std::string abbreviatedLegalForm(std::string_view full, std::string_view shortName) {
    // Finds the common prefix, then keeps what follows its last space. Example: "Example Works
    // Limited" and "Example Works Ltd" share "Example Works L" (15 characters); the last space is
    // at index 13, so the result is "Ltd". With no space in the prefix, the whole short name is
    // returned.
    std::size_t common = 0;
    while (common < full.size() && common < shortName.size() && full[common] == shortName[common]) ++common;
    const std::size_t space = shortName.substr(0, common).rfind(' ');
    if (space == std::string_view::npos) return std::string(shortName);
    return std::string(shortName.substr(space + 1));
}

Status winVerifyTrust(const std::string& path) { return platform::verifyTrust(path); }

Result<std::string> getSignerName(const std::string& path) { return platform::signerDisplayName(path); }

}  // namespace

const std::array<std::string, 2>& expectedSigners() {
    // This function-local static is built once, on the first call, and is initialised
    // thread-safely by the language.
    static const std::array<std::string, 2> signers{std::string(build::kPublisherFull),
                                                    std::string(build::kPublisherShort)};
    return signers;
}

Status Check(const std::string& path) {
    // The signer's name is read only after the signature itself has been accepted.
    if (Status trusted = winVerifyTrust(path); !trusted) {
        return Error("signature not trusted", std::move(trusted).error());
    }
    Result<std::string> signer = getSignerName(path);
    if (!signer) return Error("reading signer", std::move(signer).error());

    const auto& accepted = expectedSigners();
    // The comparison is exact and case-sensitive; there is no trimming.
    for (const std::string& name : accepted) {
        if (*signer == name) return okStatus();
    }
    // Names the full publisher name and only the legal-form suffix of the short one.
    return Error("unexpected signer " + quote(*signer) + " (want " + accepted[0] + " or " +
                 abbreviatedLegalForm(accepted[0], accepted[1]) + ")");
}

}  // namespace vantelo::sigverify
