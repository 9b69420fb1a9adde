// 1 GiB from a loopback server: the downloader against `curl -o` into the same
// folder, in the same run, and the peak memory it adds. Then the time from
// CancelInstall to the "cancelled" event.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/install.h"
#include "downloader/download.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"

namespace vantelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// 2^30 bytes, which is 1 GiB; the counters below divide 1024 MiB by seconds.
constexpr std::size_t kSize = std::size_t(1) << 30;

// ru_maxrss is a peak for this process only, in KiB on Linux, and it never falls. A child such as
// curl is not counted, and growth shows only when a new peak is reached.
long maxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Generated on the fly: a declared length and 64 KiB blocks of zeros.
void serveBig(testing::LoopbackServer& srv) {
    srv.server().Get("/big.exe", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kSize, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, '\0');
            // Each write is at most one 64 KiB block, capped by what is left (kSize - offset), so
            // the last write never exceeds the declared length.
            const size_t n = std::min(length, std::min(block.size(), kSize - offset));
            return sink.write(block.data(), n);
        });
    });
}

void BM_Download1GiBAgainstCurl(benchmark::State& state) {
    testing::ScratchEnv env;
    testing::LoopbackServer srv;
    serveBig(srv);
    srv.start();
    const std::string url = srv.url() + "/big.exe";
    for (auto _ : state) {
        // curl first, into the same folder.
        const auto curlFile = env.tempDir() / "curl.out";
        platform::ProcessSpec curl{"curl", {"-s", "-o", curlFile.string(), url}, std::nullopt, false, false, false};
        auto c0 = Clock::now();
        auto cr = platform::runProcess(Context::background(), curl);
        const double curlSec = std::chrono::duration<double>(Clock::now() - c0).count();
        // The size check confirms curl fetched all 2^30 bytes before its time is used as the
        // reference.
        if (!cr || cr->exitCode != 0 || std::filesystem::file_size(curlFile) != kSize) {
            state.SkipWithError("curl failed");
            return;
        }
        // Removing curl's output leaves the folder empty for the downloader.
        std::filesystem::remove(curlFile);

        // The downloader: the bytes are zeros, so its signature check fails
        // at the end (quickly) and the file is removed; the count tells.
        const long rssBefore = maxRssKiB();
        auto d0 = Clock::now();
        auto r = downloader::Download(Context::background(), url, [](std::int64_t, std::int64_t) {});
        const double ourSec = std::chrono::duration<double>(Clock::now() - d0).count();
        const long rssAfter = maxRssKiB();
        // With manual time, only the downloader's seconds are reported; curl's time feeds the
        // counters alone.
        state.SetIterationTime(ourSec);
        // At 2 s per GiB, this gives 512 MiB/s.
        state.counters["ours_MiB_per_s"] = 1024.0 / ourSec;
        state.counters["curl_MiB_per_s"] = 1024.0 / curlSec;
        // Above 1 means the downloader is faster. For example, curl at 2 s and ours at 4 s gives
        // 0.5.
        state.counters["ratio_to_curl"] = curlSec / ourSec;
        state.counters["maxrss_growth_MiB"] = (rssAfter - rssBefore) / 1024.0;
        state.counters["maxrss_MiB"] = rssAfter / 1024.0;
        // The label is the result, with the error text cut to 60 characters.
        state.SetLabel(r.ok() ? "ok" : r.error().text().substr(0, 60));
    }
}
// One iteration in each of 3 repetitions, each a full 1 GiB download plus a curl run.
BENCHMARK(BM_Download1GiBAgainstCurl)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

class CancelHost final : public app::ShellHost {
public:
    // args[0] carries the phase. The time of the "cancelled" phase is recorded, and progressed is
    // set once a "downloading" event reports nonzero bytes. Waiters are woken on every event,
    // under the lock.
    void emitEvent(const std::string&, const json::Value& args) override {
        std::lock_guard<std::mutex> lock(mu);
        const std::string phase = args[0]["phase"];
        if (phase == "cancelled") cancelledAt = Clock::now();
        if (phase == "downloading" && args[0]["downloaded"] != 0) progressed = true;
        cv.notify_all();
    }
    void openURL(const std::string&) override {}
    void quit() override {}
    // Guards progressed and cancelledAt, which are read by the benchmark thread and written from
    // emitEvent.
    std::mutex mu;
    std::condition_variable cv;
    bool progressed = false;
    // The default time_point stands for "not yet cancelled".
    Clock::time_point cancelledAt{};
};

void BM_CancelInstallToCancelledEvent(benchmark::State& state) {
    testing::ScratchEnv env;
    testing::LoopbackServer srv;
    serveBig(srv);
    srv.start();
    app::AppOptions o;
    o.startBackgroundTasks = false;
    app::App a(o);
    CancelHost host;
    a.startup(app::ShellContext{Context::background(), &host});
    for (auto _ : state) {
        {
            // Both fields are reset under the lock before the install thread starts, so values
            // left from the previous iteration cannot satisfy the waits.
            std::lock_guard<std::mutex> lock(host.mu);
            host.progressed = false;
            host.cancelledAt = {};
        }
        std::thread install([&] { (void)a.Install("sketch", "Korvan Sketch", "1.2.0", srv.url() + "/big.exe", {}); });
        {
            std::unique_lock<std::mutex> lock(host.mu);
            // Waiting until bytes have flowed ensures the cancel lands mid-download, not before
            // the transfer begins.
            host.cv.wait(lock, [&] { return host.progressed; });  // mid-download
        }
        // t0 is taken before CancelInstall, so the interval covers the call itself and the
        // delivery of the event.
        const auto t0 = Clock::now();
        a.CancelInstall();
        {
            std::unique_lock<std::mutex> lock(host.mu);
            host.cv.wait(lock, [&] { return host.cancelledAt != Clock::time_point{}; });
            state.SetIterationTime(std::chrono::duration<double>(host.cancelledAt - t0).count());
        }
        // The join makes Install return before the next iteration starts another install.
        install.join();
    }
}
BENCHMARK(BM_CancelInstallToCancelledEvent)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantelo
