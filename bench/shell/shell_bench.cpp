// Time from process start to the page's first bridge call, for the program's
// window and for a bare WebKitGTK window on the same page in the same run; and
// the median round-trip of a no-op bridge call. Runs on a private X server.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "shell/xvfb_display.h"

extern char** environ;

namespace {

vantelo::testing::XvfbDisplay& display() {
    static vantelo::testing::XvfbDisplay d;
    return d;
}

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts `argv`, reads its first line of output; the child is then ended.
std::optional<std::string> runChild(std::vector<std::string> args, long long* startNs) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /* O_WRONLY */, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    *startNs = nowNs();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return line;
}

void startToFirstCall(benchmark::State& state, std::vector<std::string> args) {
    if (!display().ok()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        long long start = 0;
        const auto line = runChild(args, &start);
        long long at = 0;
        if (!line || std::sscanf(line->c_str(), "first-call %lld", &at) != 1) {
            state.SkipWithError("the window did not report");
            return;
        }
        state.SetIterationTime(static_cast<double>(at - start) / 1e9);
    }
}

void BM_StartToFirstCall_Window(benchmark::State& state) { startToFirstCall(state, {BENCH_WINDOW}); }
void BM_StartToFirstCall_BareWebKit(benchmark::State& state) { startToFirstCall(state, {BENCH_BARE, BENCH_PAGE}); }

void BM_NoopRoundTrip(benchmark::State& state) {
    if (!display().ok()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    double medianUs = 0;
    for (auto _ : state) {
        long long start = 0;
        const auto line = runChild({BENCH_WINDOW, "roundtrip"}, &start);
        if (!line || std::sscanf(line->c_str(), "roundtrip-us %lf", &medianUs) != 1) {
            state.SkipWithError("the window did not report");
            return;
        }
        state.SetIterationTime(medianUs / 1e6);
    }
    state.counters["median_us"] = medianUs;
}

// Interleaved, so that both windows see the same machine load.
BENCHMARK(BM_StartToFirstCall_BareWebKit)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstCall_Window)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoopRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
