// corvane-refresh PACK_FILES [CHECKS [RECORDS]]: one refresh as the page makes it, CHECKS (100)
// check_app calls at once through the page's dispatcher and worker pool, against a loopback relay
// that knows a release history for every entry. With PACK_FILES > 0 the registry holds one
// installed pack of that many files (the entry "tool-0"; 10,000 make an installed.json of about
// 1.56 MB); with 0 it is empty. RECORDS (1) above 1 adds installed apps of ten files each that the
// refresh does not check, until the registry holds that many records. Prints the wall time of the
// refresh and the process's peak resident memory, as "seconds <s>" and "peak_kib <KiB>".
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/opener.h"
#include "shell/dispatcher.h"
#include "kit/github_shapes.h"
#include "kit/test_server.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

class QuietApp final : public corvane::AppHandle {
public:
    corvane::Opener& opener() override { return corvane::system_opener(); }
    void emit(std::string_view, const corvane::JsonText&) override {}
    void restart() override {}
};

nlohmann::json entry(int index) {
    const std::string id = "tool-" + std::to_string(index);
    // The pack is a "files" entry, as the big installs are; the rest are installers.
    const bool pack = index == 0;
    return {{"id", id},
            {"name", "Tool " + id},
            {"stage", "post"},
            {"kind", "installable"},
            {"repo", "Corvane/" + id},
            {"tagline", "Grades and delivers footage."},
            {"components",
             {{{"id", "app"},
               {"label", "App"},
               {"type", pack ? "files" : "installer"},
               {"assets", {{"mac", pack ? "(?i)\\.zip$" : "(?i)\\.dmg$"}}}}}}};
}

// Written as text, line by line: a JSON tree of the whole registry would count in the peak memory
// that this program measures.
void write_registry(const fs::path& data, int pack_files, int records) {
    std::ofstream out(data / "installed.json");
    out << "{\n  \"apps\": {";
    const char* separator = "\n";
    const auto app = [&](const std::string& id, const std::vector<std::string>& files,
                         const std::optional<std::string>& app_path) {
        out << separator << "    \"" << id << "\": {\n      \"version\": \"1.0.0\",\n"
            << "      \"components\": {\"app\": {\"files\": [";
        for (std::size_t i = 0; i < files.size(); ++i) out << (i ? ",\n        \"" : "\n        \"") << files[i] << '"';
        out << "]";
        if (app_path) out << ", \"appPath\": \"" << *app_path << '"';
        out << "}},\n      \"installedAt\": 1700000000\n    }";
        separator = ",\n";
    };
    if (pack_files > 0) {
        std::vector<std::string> files;
        for (int i = 0; i < pack_files; ++i)
            files.push_back(
                "/Users/editor/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Templates/Edit/"
                "Titles/Corvane Halation/look-" +
                std::to_string(i) + ".setting");
        app("tool-0", files, std::nullopt);
    }
    // Apps the refresh does not check: what they cost is the registry's size alone.
    for (int i = 1; i < records; ++i) {
        const std::string bundle = "/Applications/Other " + std::to_string(i) + ".app";
        std::vector<std::string> files{bundle};
        for (int f = 0; f < 9; ++f)
            files.push_back("/Library/Audio/Plug-Ins/VST3/Other " + std::to_string(i) + "-" + std::to_string(f) +
                            ".vst3");
        app("other-" + std::to_string(i), files, bundle);
    }
    out << "\n  }\n}\n";
}

struct Answers {
    std::mutex mutex;
    std::condition_variable done;
    int left = 0;
    int failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: corvane-refresh PACK_FILES [CHECKS [RECORDS]]\n");
        return 2;
    }
    const int pack_files = std::atoi(argv[1]);
    const int checks = argc >= 3 ? std::atoi(argv[2]) : 100;
    const int records = argc == 4 ? std::atoi(argv[3]) : 1;

    auto scratch = corvane::TemporaryFolder::create("corvane-refresh-");
    if (!scratch) return 1;
    const fs::path home = scratch->path();
    corvane::kit::TestServer server;
    const auto releases = corvane::kit::realistic_releases(10);
    for (int i = 0; i < checks; ++i) server.set_releases("Corvane/tool-" + std::to_string(i), releases);
    const fs::path data = home / "Library/Application Support/com.corvane.launcher";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << nlohmann::json{{"accountUrl", server.base_url()}}.dump();
    std::ofstream(data / "account.json") << R"({"token": "bench-token"})";
    write_registry(data, pack_files, records);
    ::setenv("HOME", home.c_str(), 1);

    static QuietApp app;
    auto answers = std::make_shared<Answers>();
    answers->left = checks;
    corvane::Dispatcher dispatch;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i) {
        corvane::CommandCall call;
        call.name = "check_app";
        call.app = &app;
        call.args = {{"entry", entry(i)}};
        call.resolve = [answers, i, pack_files](corvane::CommandAnswer answer) {
            std::lock_guard lock(answers->mutex);
            const bool installed = answer && answer->text.find("\"installed\":true") != std::string::npos;
            if (!answer || (i == 0 && pack_files > 0 && !installed)) {
                ++answers->failed;
                std::fprintf(stderr, "tool-%d: %s\n", i, answer ? answer->text.c_str() : answer.error().c_str());
            }
            if (--answers->left == 0) answers->done.notify_all();
        };
        dispatch(std::move(call));
    }
    {
        std::unique_lock lock(answers->mutex);
        answers->done.wait(lock, [&] { return answers->left == 0; });
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    server.stop();
    if (answers->failed > 0) {
        std::fprintf(stderr, "%d checks failed\n", answers->failed);
        return 1;
    }
    std::printf("seconds %.4f\npeak_kib %ld\n", elapsed.count(), usage.ru_maxrss);
    std::fflush(stdout);
    corvane::remove_folder_tree(scratch->keep());  // _Exit runs no destructor
    std::_Exit(0);  // the worker pool's threads may still be winding down
}
