// corvane-download-installers HOME MEBIBYTES ROUNDS [ASSET_URL [SHA256]]: a release with one
// asset of MEBIBYTES MiB on the tests' loopback relay, saved ROUNDS times by download_installers
// (into HOME/Downloads) and ROUNDS times by `curl -s -L -o` from the same address, alternately.
// With ASSET_URL, the relay redirects the asset there (as the service redirects to its file
// store), so a faster server than the in-process one can set the pace. That asset has no
// published digest, so both sides only move bytes. With SHA256 too (the file's, in hexadecimal),
// each round also saves the same bytes from a second release that publishes it, so they are
// checked as they stream ("checked"). Prints one line per download:
//   <ours|checked|curl> <seconds> <peak resident KiB of the downloading process> <CPU seconds>
// For ours, the peak is the growth of this process's peak over the download, which stays flat
// only if the download never holds more than its buffers. The CPU time (user and system) is the
// work each side does for the bytes, which a loaded machine does not blur as it does the wall time.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "github/api_base.h"
#include "install/install_commands.h"
#include "kit/test_server.h"

namespace {

namespace fs = std::filesystem;
using corvane::kit::Reply;

class QuietOpener final : public corvane::Opener {
public:
    corvane::Status open(const std::string&) override { return {}; }
    corvane::Status reveal(const fs::path&) override { return {}; }
};

class QuietApp final : public corvane::AppHandle {
public:
    corvane::Opener& opener() override { return opener_; }
    void emit(std::string_view, const corvane::JsonText&) override {}
    void restart() override {}

private:
    QuietOpener opener_;
};

rusage usage_of(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage;
}

double cpu_seconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: corvane-download-installers HOME MEBIBYTES ROUNDS [ASSET_URL [SHA256]]\n");
        return 2;
    }
    const fs::path home = argv[1];
    const std::uint64_t size = std::stoull(argv[2]) << 20;
    const int rounds = std::atoi(argv[3]);
    const std::optional<std::string> asset_url = argc >= 5 ? std::optional<std::string>(argv[4]) : std::nullopt;
    const std::optional<std::string> sha256 = argc == 6 ? std::optional<std::string>(argv[5]) : std::nullopt;
    constexpr const char* repo = "Corvane/tool";
    constexpr const char* checked_repo = "Corvane/tool-checked";

    corvane::kit::TestServer server;
    // digest: as AssetSpec takes it ("" publishes none).
    const auto publish = [&](const char* repository, std::optional<std::string> digest) {
        server.set_releases(repository,
                            {{.tag = "v1.0.0", .assets = {{.name = "Tool.dmg", .size = size, .digest = std::move(digest)}}}});
        const auto path =
            corvane::kit::TestServer::asset_path(repository, corvane::kit::asset_id(repository, "v1.0.0", "Tool.dmg"));
        server.on("GET", path, asset_url ? Reply::redirect(*asset_url) : Reply::generated(size).in_pieces(256 << 10));
        return path;
    };
    const auto path = publish(repo, "");
    if (sha256) publish(checked_repo, "sha256:" + *sha256);
    const fs::path data = home / "Library/Application Support/com.corvane.launcher";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << nlohmann::json{{"accountUrl", server.base_url()}}.dump();
    std::ofstream(data / "account.json") << R"({"token": "bench-token"})";
    ::setenv("HOME", home.c_str(), 1);

    const auto entry_of = [](const char* repository) {
        return corvane::record::read_text<corvane::AppEntry>(
            nlohmann::json{{"id", "tool"}, {"name", "Tool"}, {"stage", "post"}, {"kind", "installable"},
                           {"repo", repository}, {"tagline", "Grades and delivers footage."},
                           {"components",
                            {{{"id", "app"}, {"label", "App"}, {"type", "installer"}, {"assets", {{"mac", "(?i)\\.dmg$"}}}}}}}
                .dump());
    };
    auto entry = entry_of(repo);
    auto checked_entry = entry_of(checked_repo);
    if (!entry || !checked_entry) {
        std::fprintf(stderr, "entry: %s\n", corvane::error_text(entry ? checked_entry.error() : entry.error()).c_str());
        return 1;
    }
    const fs::path curl_file = home / "curl.dmg";
    const std::string curl = "curl -s -L -H 'Accept: application/octet-stream' -o '" + curl_file.string() + "' '" +
                             server.url(path) + "'";
    QuietApp app;
    // Saves the entry's asset once and prints its line; false when the download failed.
    const auto save = [&](const char* label, const corvane::AppEntry& app_entry) {
        const auto before = usage_of(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        auto saved = corvane::download_installers(app, app_entry);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!saved || saved->size() != 1 || fs::file_size(saved->front()) != size) {
            std::fprintf(stderr, "download_installers: %s\n", saved ? "wrong files" : corvane::error_text(saved.error()).c_str());
            return false;
        }
        const auto after = usage_of(RUSAGE_SELF);
        std::printf("%s %.4f %ld %.4f\n", label, elapsed.count(), after.ru_maxrss - before.ru_maxrss,
                    cpu_seconds(after) - cpu_seconds(before));
        fs::remove(saved->front());
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        if (!save("ours", *entry)) return 1;
        if (sha256 && !save("checked", *checked_entry)) return 1;

        const auto children_before = usage_of(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(curl.c_str());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (status != 0 || fs::file_size(curl_file) != size) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const auto children_after = usage_of(RUSAGE_CHILDREN);
        std::printf("curl %.4f %ld %.4f\n", elapsed.count(), children_after.ru_maxrss,
                    cpu_seconds(children_after) - cpu_seconds(children_before));
        std::fflush(stdout);
        fs::remove(curl_file);
    }
    server.stop();
    return 0;
}
