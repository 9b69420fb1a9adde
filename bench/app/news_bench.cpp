// GetNews end to end against a loopback feed: fetch, decode, unread marks
// against a large seen set, and the records for the page.
#include <benchmark/benchmark.h>

#include "app/news.h"
#include "app/service_test_support.h"
#include "support/scratch_env.h"

namespace vantelo::app {
namespace {

// Builds the JSON body {"items": [...]} with `items` entries whose ids run 0 to items-1; each
// carries a 400-character body so decode cost grows with the count, and every even id has notify
// set to true.
std::string feed(int items) {
    json::Value list = json::Value::array();
    for (int i = 0; i < items; ++i) {
        list.push_back({{"id", i},
                        {"title", "Item " + std::to_string(i)},
                        {"body", std::string(400, 'x')},
                        {"published_at", "2025-03-04T23:30:00-05:00"},
                        {"notify", i % 2 == 0},
                        {"tags", {"release", "beta"}},
                        {"view_count", i * 3},
                        {"reaction_counts", {{"👍", 3}, {"🎉", 1}}},
                        {"my_reaction", ""},
                        {"min_role", ""}});
    }
    return json::write(json::Value{{"items", list}});
}

void BM_GetNews(benchmark::State& st) {
    testing::ScratchEnv env;
    // The body is built once, outside the timed loop. The handler captures it by reference, so it
    // is declared before the server and therefore outlives it.
    const std::string body = feed(static_cast<int>(st.range(0)));
    testing::LoopbackServer server;
    server.server().Get("/api/news", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    server.start();
    auto app = svctest::makeApp(server.url());
    std::vector<std::int64_t> seen;
    // Every third id below 10000 (0, 3, …, 9999, which is 3334 ids) is marked seen. For Arg(2000),
    // that makes 667 of the ids 0 to 1999 seen, so the unread marks are checked against a set much
    // larger than the feed.
    for (std::int64_t i = 0; i < 10000; i += 3) seen.push_back(i);
    (void)app->MarkNewsSeen(seen);
    for (auto _ : st) {
        auto r = app->GetNews();
        // The size check stops a partial or failed decode from showing up as a fast figure.
        if (!r.ok() || r->size() != static_cast<std::size_t>(st.range(0))) st.SkipWithError("GetNews failed");
        benchmark::DoNotOptimize(r);
    }
    // Counting items per iteration makes the items/s rate comparable across the 20, 200 and 2000
    // arguments.
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_GetNews)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_MarkNewsSeen(benchmark::State& st) {
    testing::ScratchEnv env;
    // No server is started here; the address only fills makeApp's argument.
    auto app = svctest::makeApp("http://127.0.0.1:9");
    std::vector<std::int64_t> stored;
    // Seeds the store with ids 0 to n-1 before timing, so each timed call works against a set of
    // n.
    for (std::int64_t i = 0; i < st.range(0); ++i) stored.push_back(i);
    (void)app->MarkNewsSeen(stored);
    for (auto _ : st) {
        // Each call passes three ids already stored and one new id, n+1 (10001 for Arg(10000)).
        if (!app->MarkNewsSeen({1, 2, 3, st.range(0) + 1}).ok()) st.SkipWithError("MarkNewsSeen failed");
    }
}
BENCHMARK(BM_MarkNewsSeen)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantelo::app
