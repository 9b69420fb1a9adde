#pragma once
// A Wine prefix shared by the tests of one build folder (the "Windows system"
// for tests that run Windows programs). Created with `wineboot -i` on first
// use, under a file lock, so parallel test processes share one.
#include <filesystem>

namespace vantelo::testing {

// The prefix's folder, ready for use; throws when it cannot be created.
std::filesystem::path sharedWinePrefix();

// The environment variables that quiet Wine and keep it from offering its
// Mono and Gecko installers.
void quietWine();

}  // namespace vantelo::testing
