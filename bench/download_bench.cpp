// download_asset of a 64 MiB asset from the loopback relay, against two references over the
// same server: the same HTTP client streaming straight into a file with no progress logic, and
// the curl program writing the file ("curl -s -o"). The ratios show what the progress reports,
// events and checks cost on top of moving the bytes.
//
// BM_DigestCheck/<digest>/<MB/s> downloads 1 GiB with the release's SHA-256 digest
// checked as the bytes stream (digest 1) and without a digest (digest 0): their ratio is the cost
// of the check. The second argument paces the server like a link of that many MB (10^6 bytes)
// per second; 0 is loopback at full speed, where the receiving, not the link, sets the pace.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "github/api_base.h"
#include "install/download_asset.h"
#include "kit/test_server.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using corvane::kit::Reply;

constexpr std::uint64_t kSize = 64ull << 20;
constexpr const char* kRepo = "acme/tool";

class CountingApp : public corvane::AppHandle {
public:
    corvane::Opener& opener() override { std::abort(); }
    void emit(std::string_view, const corvane::JsonText&) override { events.fetch_add(1); }
    void restart() override { std::abort(); }
    std::atomic<int> events{0};
};

struct Fixture {
    explicit Fixture(std::uint64_t size = kSize, bool with_digest = false, std::uint64_t bytes_per_second = 0) {
        auto listing = server.set_releases(
            kRepo, {{.tag = "v1.0.0",
                     .assets = {{.name = "Tool.dmg", .size = size, .digest = with_digest ? std::nullopt : std::optional<std::string>("")}}}});
        const auto& a = listing[0]["assets"][0];
        asset = {.name = a["name"], .browser_download_url = a["browser_download_url"], .url = a["url"], .size = size};
        if (a["digest"].is_string()) asset.digest = a["digest"];
        path = corvane::kit::TestServer::asset_path(kRepo, corvane::kit::asset_id(kRepo, "v1.0.0", "Tool.dmg"));
        server.on("GET", path, Reply::generated(size).in_pieces(256 << 10).at_rate(bytes_per_second));
        corvane::set_api_base(server.relay_url());
    }

    corvane::kit::TestServer server;
    corvane::TemporaryFolder scratch = corvane::TemporaryFolder::create("corvane-bench-").value();
    fs::path folder = scratch.path();
    corvane::Asset asset;
    std::string path;
};

void BM_DownloadAsset(benchmark::State& state) {
    Fixture f;
    CountingApp app;
    auto client = corvane::http_client();
    for (auto _ : state) {
        auto file = corvane::download_asset(app, *client, f.asset, std::string("token"), f.folder, "tool", "Tool");
        if (!file) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    state.counters["events_per_download"] = static_cast<double>(app.events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DownloadAsset)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DigestCheck(benchmark::State& state) {
    constexpr std::uint64_t size = 1ull << 30;
    Fixture f(size, state.range(0) != 0, static_cast<std::uint64_t>(state.range(1)) * 1'000'000);
    CountingApp app;
    auto client = corvane::http_client();
    for (auto _ : state) {
        auto file = corvane::download_asset(app, *client, f.asset, std::nullopt, f.folder, "tool", "Tool");
        if (!file) state.SkipWithError("download failed");
        fs::remove(f.folder / "Tool.dmg");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DigestCheck)
    ->ArgsProduct({{0, 1}, {0, 100, 50}})
    ->ArgNames({"digest", "MBps"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ClientStreamToFile(benchmark::State& state) {
    Fixture f;
    auto client = corvane::http_client();
    for (auto _ : state) {
        const int fd = ::open((f.folder / "raw.dmg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        corvane::BodySink sink{.head = [](const corvane::HttpResponse&) { return true; },
                               .chunk = [fd](std::string_view bytes) -> corvane::Status {
                                   if (::write(fd, bytes.data(), bytes.size()) < 0) return corvane::fail("write");
                                   return {};
                               }};
        corvane::HttpRequest request{.url = f.server.url(f.path), .headers = {{"Accept", "application/octet-stream"}}};
        auto sent = client->send(request, sink);
        ::close(fd);
        if (!sent) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_ClientStreamToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlProgram(benchmark::State& state) {
    Fixture f;
    const std::string command = "curl -s -H 'Accept: application/octet-stream' -o '" + (f.folder / "curl.dmg").string() +
                                "' '" + f.server.url(f.path) + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
