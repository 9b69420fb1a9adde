// The costs of a product icon: extraction from a program and drawing into PNG
// (cold), the cached answer (warm), and an image file passed through.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "detector/icon.h"
#include "detector/icon_sources.h"
#include "support/icon_fixtures.h"
#include "support/scratch_env.h"

namespace vantelo::detector {
namespace {

namespace fs = std::filesystem;
using testing::dibIconImage;
using testing::Picture;
using testing::pngIconImage;

// A scratch Wine prefix with C:\Bench holding the files.
struct BenchFiles {
    // The scratch root belongs to env, and put builds its paths from it, so the files last only as
    // long as the BenchFiles.
    testing::ScratchEnv env;
    BenchFiles() {
        const fs::path prefix = env.root() / "wineprefix";
        fs::create_directories(prefix / "drive_c" / "Bench");
        fs::create_directories(prefix / "dosdevices");
        // The relative link makes dosdevices/c: point at the prefix's own drive_c, the layout in
        // which C: maps to drive_c.
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    }
    std::string put(const std::string& name, const std::string& bytes) {
        testing::writeFile(env.root() / "wineprefix" / "drive_c" / "Bench" / name, bytes);
        // Returns the Windows-style path, not the host path; that form is what the icon functions
        // are given.
        return "C:\\Bench\\" + name;
    }
};

// Red grows with x and green with y, while blue stays 0x40 and alpha is opaque. For size 16 at
// x=8, red is 8*255/16 = 127.
Picture gradient(int size) {
    Picture p = Picture::filled(size, size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            p.at(x, y) = 0xFF000000u | (static_cast<std::uint32_t>(x * 255 / size) << 16) |
                         (static_cast<std::uint32_t>(y * 255 / size) << 8) | 0x40;
    return p;
}

// A program icon as installers ship it: 16, 32, 48 and a 256-pixel PNG.
std::string typicalProgram() {
    return testing::peFile({{1, u"", {dibIconImage(gradient(16), 32), dibIconImage(gradient(32), 32),
                                      dibIconImage(gradient(48), 32), pngIconImage(gradient(256))}}});
}

void BM_ExtractCold48(benchmark::State& state) {
    BenchFiles files;
    const std::string exe = files.put("app.exe", typicalProgram());
    // The same program is read on every iteration, and extractWindowsIcon is called directly
    // rather than through LoadIconDataURL.
    for (auto _ : state) benchmark::DoNotOptimize(extractWindowsIcon(exe, 0));
}
BENCHMARK(BM_ExtractCold48);

void BM_ExtractColdScaledFrom256(benchmark::State& state) {
    BenchFiles files;
    // The program holds only the 256-pixel PNG image, so no smaller image exists to pick.
    const std::string exe = files.put("big.exe", testing::peFile({{1, u"", {pngIconImage(gradient(256))}}}));
    for (auto _ : state) benchmark::DoNotOptimize(extractWindowsIcon(exe, 0));
}
BENCHMARK(BM_ExtractColdScaledFrom256);

void BM_LoadIconWarm(benchmark::State& state) {
    BenchFiles files;
    InstallInfo info;
    info.ExePath = files.put("app.exe", typicalProgram());
    // The first call runs outside the loop. An empty answer aborts the run so that a failure path
    // is never what gets timed.
    if (LoadIconDataURL(info).empty()) state.SkipWithError("no icon");
    for (auto _ : state) benchmark::DoNotOptimize(LoadIconDataURL(info));
}
BENCHMARK(BM_LoadIconWarm);

void BM_ImageFilePassThrough(benchmark::State& state) {
    BenchFiles files;
    InstallInfo info;
    // Only IconPath is set, to a PNG file, and ExePath stays empty.
    info.IconPath = files.put("logo.png", testing::pngFile(gradient(64)));
    for (auto _ : state) benchmark::DoNotOptimize(LoadIconDataURL(info));
}
BENCHMARK(BM_ImageFilePassThrough);

}  // namespace
}  // namespace vantelo::detector
