// GetCatalog at scale: 200 products over a registry of 2,000 uninstall
// entries spread over the three places, with the products' icons cold (every
// program changed since the last call) and warm (all cached); beside it the
// two costs the warm figure is measured against: one parse of the registry
// files and one decode of the manifest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/catalog_view.h"
#include "catalog/manifest.h"
#include "detector/wine_registry_fixture.h"
#include "platform/linux/reg_file.h"
#include "support/icon_fixtures.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

namespace fs = std::filesystem;
using testing::WineRegistryFixture;

constexpr int kEntries = 2000;
constexpr int kProducts = 200;

testing::Picture gradient(int size) {
    auto p = testing::Picture::filled(size, size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            p.at(x, y) = 0xFF000000u | (static_cast<std::uint32_t>(x * 255 / size) << 16) |
                         (static_cast<std::uint32_t>(y * 255 / size) << 8) | 0x40;
    return p;
}

// A program icon as installers ship it: 16, 32, 48 and a 256-pixel PNG.
std::string typicalProgram() {
    using testing::dibIconImage;
    return testing::peFile({{1, u"", {dibIconImage(gradient(16), 32), dibIconImage(gradient(32), 32),
                                      dibIconImage(gradient(48), 32), testing::pngIconImage(gradient(256))}}});
}

std::string productName(int i) { return "Korvan Product " + std::to_string(i); }

// The prefix, the programs of the catalogue's products and the manifest server.
struct World {
    testing::ScratchEnv env;
    fs::path prefix = env.root() / "wineprefix";
    testing::LoopbackServer server;
    std::string manifest;
    std::vector<fs::path> programs;
    std::unique_ptr<App> app;

    World() {
        testing::makeDriveC(prefix);
        const std::string program = typicalProgram();
        WineRegistryFixture reg;
        // Other software first and in between, as on a real machine; every
        // 10th entry is one of the catalogue's products, so their entries
        // sit in all three places and at every depth of the lists.
        int product = 0;
        for (int i = 0; i < kEntries; ++i) {
            const int place = i % 3;
            const bool ours = i % 10 == 9 && product < kProducts;
            const std::string name = ours ? productName(product) : "Other Application " + std::to_string(i);
            const std::string folder = "C:\\Program Files\\" + name;
            std::map<std::string, std::string> values{
                {"DisplayName", name},
                {"DisplayVersion", ours ? "1.0." + std::to_string(product) : "3.2.1"},
                {"Publisher", ours ? "Korvan" : "Someone Else"},
                {"InstallLocation", folder},
                {"DisplayIcon", folder + "\\app.exe,0"},
                {"UninstallString", "\"" + folder + "\\unins000.exe\""},
                {"QuietUninstallString", "\"" + folder + "\\unins000.exe\" /SILENT"},
                {"URLInfoAbout", "https://example.com/" + std::to_string(i)},
                {"InstallDate", "20250301"},
                {"Inno Setup: App Path", folder},
                {"Inno Setup: Icon Group", name},
                {"Inno Setup: Language", "en"},
            };
            reg.entry(place, ours ? "{" + std::to_string(10000000 + product) + "-0000-4000-8000-000000000000}_is1"
                                  : "Other" + std::to_string(i),
                      values);
            if (ours) {
                testing::touchOnC(prefix, folder + "\\app.exe", program);
                programs.push_back(prefix / "drive_c" / "Program Files" / name / "app.exe");
                ++product;
            }
        }
        reg.write(prefix);

        manifest = R"({"schema_version": 1, "products": [)";
        for (int i = 0; i < kProducts; ++i) {
            if (i > 0) manifest += ",";
            manifest += R"({"id": "p)" + std::to_string(i) + R"(", "name": ")" + productName(i) +
                        R"(", "category": "Tools", "releases": [)"
                        R"({"version": "1.0.)" + std::to_string(i) + R"(", "channel": "stable", "download_url": "https://dl/x.exe", "size_bytes": 123456789, "published_at": "2025-03-05T09:30:00Z", "release_notes": "Fixes and improvements.", "known_issues": ""},)"
                        R"({"version": "1.1.0-beta", "channel": "beta", "download_url": "https://dl/y.exe", "size_bytes": 123456789, "published_at": "2025-03-06T09:30:00+01:00", "release_notes": "Preview.", "known_issues": "Some."}]})";
        }
        manifest += "]}";
        server.server().Get("/api/manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest, "application/json");
        });
        server.start();
        AppOptions options;
        options.serviceBaseURL = server.url();
        options.startBackgroundTasks = false;
        app = std::make_unique<App>(std::move(options));
    }

    void catalog(benchmark::State& state) {
        auto r = app->GetCatalog();
        if (!r.ok()) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        int installed = 0, icons = 0;
        for (const auto& v : *r) {
            installed += v.InstalledVersion.empty() ? 0 : 1;
            icons += v.IconDataURL.empty() ? 0 : 1;
        }
        if (installed != 2 * kProducts || icons != 2 * kProducts) state.SkipWithError("products or icons not found");
    }

    // A new modification time for every program: their icons are extracted afresh.
    void touchPrograms() {
        static long tick = 1700000000;
        ++tick;
        for (const auto& p : programs) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {tick, 0}};
            utimensat(AT_FDCWD, p.c_str(), times, 0);
        }
    }
};

void BM_GetCatalogWarm(benchmark::State& state) {
    World world;
    world.catalog(state);  // fills the icon cache and parses the registry
    for (auto _ : state) world.catalog(state);
}
BENCHMARK(BM_GetCatalogWarm)->Unit(benchmark::kMillisecond);

void BM_GetCatalogColdIcons(benchmark::State& state) {
    World world;
    world.catalog(state);
    for (auto _ : state) {
        state.PauseTiming();
        world.touchPrograms();
        state.ResumeTiming();
        world.catalog(state);
    }
}
BENCHMARK(BM_GetCatalogColdIcons)->Unit(benchmark::kMillisecond);

// Both registry files changed before every call: the parse is included.
void BM_GetCatalogWarmIconsChangedRegistry(benchmark::State& state) {
    World world;
    world.catalog(state);
    const auto systemReg = world.prefix / "system.reg";
    long tick = 1600000000;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* f : {"system.reg", "user.reg"}) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {++tick, 0}};
            utimensat(AT_FDCWD, (world.prefix / f).c_str(), times, 0);
        }
        state.ResumeTiming();
        world.catalog(state);
    }
}
BENCHMARK(BM_GetCatalogWarmIconsChangedRegistry)->Unit(benchmark::kMillisecond);

void BM_RegistryParse(benchmark::State& state) {
    World world;
    const std::string systemText = testing::readFile(world.prefix / "system.reg");
    const std::string userText = testing::readFile(world.prefix / "user.reg");
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::reg::parseRegistryText(systemText));
        benchmark::DoNotOptimize(platform::reg::parseRegistryText(userText));
    }
    state.counters["bytes"] = static_cast<double>(systemText.size() + userText.size());
}
BENCHMARK(BM_RegistryParse)->Unit(benchmark::kMillisecond);

void BM_ManifestDecode(benchmark::State& state) {
    World world;
    for (auto _ : state) benchmark::DoNotOptimize(json::decodeText<catalog::Manifest>(world.manifest));
    state.counters["bytes"] = static_cast<double>(world.manifest.size());
}
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantelo::app
