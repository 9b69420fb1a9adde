#pragma once
// The publisher check: may a downloaded installer be run?
#include <array>
#include <string>

#include "base/result.h"

namespace vantelo::sigverify {

// The accepted publisher names: the maker's name with its legal form written
// out in full, then with the abbreviated legal form (build constants).
const std::array<std::string, 2>& expectedSigners();

// Passes when the file's embedded signature is trusted by the system and its
// signer's display name is exactly one of expectedSigners(). Reads the file,
// changes nothing, keeps no state: safe to call from any thread.
//   "signature not trusted: <WinVerifyTrust returned 0x...>"
//   "reading signer: <...>"
//   "unexpected signer \"<name>\" (want <full name> or <short legal form>)"
Status Check(const std::string& path);

}  // namespace vantelo::sigverify
