// One whole load-change-save cycle of a large state file: 1,000 installed
// products and 10,000 seen news IDs, with a signed-in account.
#include <benchmark/benchmark.h>

#include "state/state.h"
#include "support/scratch_env.h"

namespace vantelo::state {
namespace {

void BM_LoadChangeSaveCycle(benchmark::State& bs) {
    testing::ScratchEnv env;
    State s = State::defaults();
    const Timestamp at = Timestamp::nowLocal();
    for (int i = 0; i < 1000; ++i) {
        // Odd i gets the ":beta" suffix, so 500 of the 1000 ids carry it.
        const std::string id = "product-" + std::to_string(i) + (i % 2 ? ":beta" : "");
        s.Installed->emplace(id, InstalledProduct{id, "1." + std::to_string(i), at});
    }
    // The seen ids run from 100000 to 109999.
    for (std::int64_t i = 0; i < 10000; ++i) s.SeenNewsIDs->push_back(100000 + i);
    s.Auth = {"me@example.com", "a-token-of-realistic-length-0123456789abcdef"};
    // The initial save runs before timing, so the first timed Load finds the large file.
    if (!Save(s)) bs.SkipWithError("initial save failed");
    std::int64_t n = 0;
    for (auto _ : bs) {
        // The lock is held across Load and Save, as the account code does, so its cost is part of
        // each cycle.
        UpdateLock lock;
        auto loaded = Load();
        if (!loaded) {
            bs.SkipWithError("load failed");
            break;
        }
        // The flag alternates (n=1 gives false, n=2 gives true), so each save writes a changed
        // value.
        loaded->Settings.HighlightUpdates = (++n % 2) == 0;
        if (!Save(*loaded)) {
            bs.SkipWithError("save failed");
            break;
        }
    }
    // The size is that of the file after the last save.
    bs.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(*statePath()));
}
BENCHMARK(BM_LoadChangeSaveCycle)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantelo::state
