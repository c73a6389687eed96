// load_catalog against the loopback relay with 50 ms of latency on every answer (and none): a catalog with
// three includes and a 100-release listing of realistic size. The requests go out one after
// another, so the wall time is measured against the sum of the requests' latencies.
//
// And the release listing itself: ~500 KB of service-shaped JSON read into Release records,
// against nlohmann's DOM parse of the same text.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "catalog/load_catalog.h"
#include "github/release.h"
#include "kit/github_shapes.h"
#include "kit/test_server.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each include is served as its own file on the relay and listed by URL in the main catalog's
// includes array.
constexpr int kIncludes = 3;

// The id is spliced into the id, name and repository fields as raw text, so it must hold no quote
// or backslash. The one component matches mac assets ending in .dmg.
std::string app(const std::string& id) {
    return R"({"id": ")" + id + R"(", "name": "Tool )" + id + R"(", "stage": "post", "kind": "installable",
               "repo": "Corvane/)" + id + R"(", "tagline": "Grades and delivers footage.",
               "components": [{"id": "app", "label": "App", "type": "installer", "assets": {"mac": "(?i)\\.dmg$"}}]})";
}

// Ids are the prefix plus an index: prefix "inc0-" with 4 apps gives inc0-0 to inc0-3. The
// includes list goes through nlohmann, so each URL comes out quoted and escaped.
std::string document(const std::string& prefix, int apps, const std::vector<std::string>& includes) {
    std::string text = R"({"schema": 1, "suite": {"name": "Corvane Suite"}, "stages": [{"id": "post", "label": "Post"}],
                           "includes": )" + nlohmann::json(includes).dump() + R"(, "apps": [)";
    for (int i = 0; i < apps; ++i) text += (i ? "," : "") + app(prefix + std::to_string(i));
    return text + "]}";
}

// Makes a scratch home whose settings point the account at the test server. The relay then serves
// a main catalog of 13 apps, three includes of 4 apps each (25 apps in all) and a 100-release
// listing.
struct Relay {
    explicit Relay(std::chrono::milliseconds latency) {
        const fs::path data = home / "Library/Application Support/com.corvane.launcher";
        fs::create_directories(data);
        std::ofstream(data / "settings.json") << nlohmann::json{{"accountUrl", server.base_url()}}.dump();
        std::ofstream(data / "account.json") << R"({"token": "bench-token"})";
        ::setenv("HOME", home.c_str(), 1);

        std::vector<std::string> includes;
        for (int i = 0; i < kIncludes; ++i) {
            const std::string path = "catalog/include-" + std::to_string(i) + ".json";
            includes.push_back("https://raw.githubusercontent.com/Corvane/corvane/main/" + path);
            server.set_file("Corvane/corvane", "main", path, document("inc" + std::to_string(i) + "-", 4, {}));
        }
        server.set_file("Corvane/corvane", "main", "catalog/catalog.json", document("main-", 13, includes));
        auto releases = corvane::kit::realistic_releases(100);
        releases[3].tag = "lut-amber-v1.2.0";
        releases[7].tag = "fusion-kit-v2.0.0";
        server.set_releases("Corvane/corvane", releases);
        server.set_latency(latency);
    }
    // The server stops before any member is destroyed; members then go in reverse order, so the
    // scratch folder goes after the server.
    ~Relay() { server.stop(); }

    corvane::kit::TestServer server;
    corvane::TemporaryFolder scratch = corvane::TemporaryFolder::create("corvane-bench-").value();
    // Reads scratch, which is built first because it is declared before this member; swapping the
    // two declarations would read a folder not yet created.
    fs::path home = scratch.path();
};

void LoadCatalog_SlowRelay(benchmark::State& state) {
    const std::chrono::milliseconds latency(state.range(0));
    Relay relay(latency);
    std::size_t requests = 0;
    std::chrono::duration<double> wall{};
    for (auto _ : state) {
        // Cleared before each load, so the count read after it covers only this iteration's
        // requests.
        relay.server.clear_requests();
        const auto start = std::chrono::steady_clock::now();
        auto loaded = corvane::load_catalog();
        // Only the load itself is timed; clearing the requests and checking the result stay
        // outside the sum.
        wall += std::chrono::steady_clock::now() - start;
        // A load that did not come from the remote source, or that carries a warning, did not go
        // through the relay, so its time would say nothing about the waiting.
        if (!loaded || loaded->source != "remote" || loaded->warning) {
            state.SkipWithError("the load did not come from the relay");
            break;
        }
        benchmark::DoNotOptimize(loaded);
        // Keeps the last iteration's count; the latency sum assumes every load makes the same
        // number of requests.
        requests = relay.server.request_count();
    }
    // For example, 50 ms and 5 requests give 0.25 s; in the 0 ms case the sum is 0.
    const double latency_sum = std::chrono::duration<double>(latency).count() * static_cast<double>(requests);
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["latency_sum_ms"] = latency_sum * 1000;
    // Wall time per load over the sum of its requests' latencies: 1.0 would be pure waiting.
    const double wall_per_load = wall.count() / static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wall_per_load * 1000;
    // Left out when the sum is zero, as in the 0 ms case. Otherwise a wall of 260 ms per load
    // against a 250 ms sum reports 1.04.
    if (latency_sum > 0) state.counters["wall_over_latency"] = wall_per_load / latency_sum;
}
// 50 ms is the measured case; 0 ms shows what the load costs beside the waiting.
BENCHMARK(LoadCatalog_SlowRelay)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Built once, on the first call, and shared by both listing benchmarks, so both parse the same
// bytes.
const std::string& listing_text() {
    static const std::string text = corvane::kit::release_listing_json(
        corvane::kit::realistic_releases(100), "Corvane/grade").dump();
    return text;
}

void Listing_ReadIntoReleases(benchmark::State& state) {
    for (auto _ : state) {
        // The read must yield all 100 generated releases; a failed read or any other count marks
        // the run as an error.
        auto releases = corvane::record::read_text<std::vector<corvane::Release>>(listing_text());
        if (!releases || releases->size() != 100) state.SkipWithError("the listing did not read");
        benchmark::DoNotOptimize(releases);
    }
    // Bytes per iteration are the listing's length, so the report gives a rate of JSON read.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listing_text().size()));
}
BENCHMARK(Listing_ReadIntoReleases)->Unit(benchmark::kMicrosecond);

void Listing_NlohmannDom(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(listing_text());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listing_text().size()));
}
BENCHMARK(Listing_NlohmannDom)->Unit(benchmark::kMicrosecond);

}  // namespace
