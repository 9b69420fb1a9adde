// Time of one publisher check: a setup program is judged in-process, an MSI
// package through osslsigncode (two child programs).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/authenticode.h"
#include "sigverify/check.h"
#include "vantelo/build_config.h"

namespace {

// kBinaryDir comes from the build configuration; the checked files lie under its demo/files
// folder.
const std::string kFiles = std::string(vantelo::build::kBinaryDir) + "/demo/files/";

void BM_CheckSetupProgram(benchmark::State& state) {
    const std::string path = kFiles + "korvan-sketch-setup-1.2.0.exe";
    for (auto _ : state) {
        // Every iteration's result is tested, so a failing check is reported instead of timed as a
        // fast answer.
        if (!vantelo::sigverify::Check(path)) state.SkipWithError("check failed");
    }
}
BENCHMARK(BM_CheckSetupProgram)->Unit(benchmark::kMillisecond);

void BM_CheckMsiPackage(benchmark::State& state) {
    const std::string path = kFiles + "korvan-ledger-3.1.0.msi";
    for (auto _ : state) {
        if (!vantelo::sigverify::Check(path)) state.SkipWithError("check failed");
    }
}
BENCHMARK(BM_CheckMsiPackage)->Unit(benchmark::kMillisecond);

void BM_DownloadIntegrityCheck(benchmark::State& state) {
    const std::string path = kFiles + "korvan-sketch-setup-1.2.0.exe";
    for (auto _ : state) {
        // Uses the same setup program as BM_CheckSetupProgram, so the two figures can be set side
        // by side.
        if (!vantelo::platform::verifyAuthenticodeStatus(path)) state.SkipWithError("check failed");
    }
}
BENCHMARK(BM_DownloadIntegrityCheck)->Unit(benchmark::kMillisecond);

}  // namespace
