// corvane-test-relay: the loopback test server as a program, for shell tests, end-to-end runs and
// benchmarks that do not link C++.
//
//   corvane-test-relay --scenario FILE [--port N] [--record FILE]
//
// Prints the server's base address ("http://127.0.0.1:PORT") on its own line once it listens, then
// serves until SIGINT or SIGTERM; with --record it then writes every request received as one JSON
// object per line ({"method","target","path","query","headers":{...},"body"}).
//
// The scenario is a JSON object; every member is optional:
//   "latency_ms": 50,
//   "web_root_here": true,                 // browser_download_url of scripted assets points here
//   "releases": {"owner/repo": [{"tag": "v1.2.0", "name": "...", "body": "...", "draft": false,
//                "prerelease": false, "published_at": "...",
//                "assets": [{"name": "Tool.zip", "size": 1000 | "content": "..." | "content_file": "f.zip",
//                            "content_type": "..."}]}]},
//   "realistic_releases": {"owner/repo": 100},
//   "files": [{"repo": "owner/repo", "ref": "main", "path": "catalog/catalog.json",
//              "content": "..." | "content_file": "catalog.json"}],
//   "routes": [{"method": "GET", "target": "/api/me", ...reply... | "sequence": [reply, ...]}]
// where a reply is {"status": 200, "json": ... | "body": "..." | "body_file": "..." |
//   "generated": 10485760, "content_type": "...", "headers": {"Name": "value"}, "delay_ms": 0,
//   "framing": "sized" | "chunked" | "until_close", "piece_size": 16384, "piece_delay_ms": 0,
//   "cut_after": 5000000}.
// Later routes replace earlier scripts for the same target, so they can override scripted releases.
// Relative file names are read from the scenario file's folder.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kit/test_server.h"

namespace {

namespace fs = std::filesystem;
using corvane::kit::Reply;
using nlohmann::json;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A member's text, or the contents of the file named by "<key>_file".
std::optional<std::string> text_or_file(const json& object, const std::string& key, const fs::path& folder) {
    if (object.contains(key)) return object.at(key).get<std::string>();
    if (object.contains(key + "_file")) return read_file(folder / object.at(key + "_file").get<std::string>());
    return std::nullopt;
}

Reply reply_of(const json& spec, const fs::path& folder) {
    const int status = spec.value("status", 200);
    Reply reply = Reply::empty(status);
    if (spec.contains("json")) {
        reply = Reply::json(spec.at("json"), status);
    } else if (auto body = text_or_file(spec, "body", folder)) {
        reply = Reply::text(*body, status, "text/plain; charset=utf-8");
    } else if (spec.contains("generated")) {
        reply = Reply::generated(spec.at("generated").get<std::uint64_t>(), status);
    }
    if (spec.contains("content_type")) reply.content_type = spec.at("content_type").get<std::string>();
    const json headers = spec.value("headers", json::object());
    for (const auto& [name, value] : headers.items()) {
        reply.with_header(name, value.get<std::string>());
    }
    reply.delay = std::chrono::milliseconds(spec.value("delay_ms", 0));
    reply.piece_size = spec.value("piece_size", reply.piece_size);
    reply.piece_delay = std::chrono::milliseconds(spec.value("piece_delay_ms", 0));
    const std::string framing = spec.value("framing", "sized");
    if (framing == "chunked") {
        reply.framing = corvane::kit::Framing::chunked;
    } else if (framing == "until_close") {
        reply.framing = corvane::kit::Framing::until_close;
    } else if (framing != "sized") {
        throw std::runtime_error("unknown framing \"" + framing + "\"");
    }
    if (spec.contains("cut_after")) reply.cut_after = spec.at("cut_after").get<std::uint64_t>();
    return reply;
}

corvane::kit::ReleaseSpec release_of(const json& spec, const fs::path& folder) {
    corvane::kit::ReleaseSpec release;
    release.tag = spec.at("tag").get<std::string>();
    if (spec.contains("name") && !spec.at("name").is_null()) release.name = spec.at("name").get<std::string>();
    if (spec.contains("body") && !spec.at("body").is_null()) release.body = spec.at("body").get<std::string>();
    release.draft = spec.value("draft", false);
    release.prerelease = spec.value("prerelease", false);
    release.published_at = spec.value("published_at", release.published_at);
    for (const json& a : spec.value("assets", json::array())) {
        corvane::kit::AssetSpec asset;
        asset.name = a.at("name").get<std::string>();
        asset.size = a.value("size", std::uint64_t{0});
        asset.content = text_or_file(a, "content", folder);
        asset.content_type = a.value("content_type", "");
        release.assets.push_back(std::move(asset));
    }
    return release;
}

void load_scenario(corvane::kit::TestServer& server, const json& scenario, const fs::path& folder) {
    server.set_latency(std::chrono::milliseconds(scenario.value("latency_ms", 0)));
    corvane::kit::GitHubRoots roots;
    if (scenario.value("web_root_here", false)) roots.web = server.base_url();
    const json realistic = scenario.value("realistic_releases", json::object());
    for (const auto& [repo, count] : realistic.items()) {
        server.set_releases(repo, corvane::kit::realistic_releases(count.get<std::size_t>()), roots);
    }
    const json scripted = scenario.value("releases", json::object());
    for (const auto& [repo, list] : scripted.items()) {
        std::vector<corvane::kit::ReleaseSpec> releases;
        for (const json& r : list) releases.push_back(release_of(r, folder));
        server.set_releases(repo, releases, roots);
    }
    for (const json& f : scenario.value("files", json::array())) {
        server.set_file(f.at("repo").get<std::string>(), f.at("ref").get<std::string>(), f.at("path").get<std::string>(),
                        text_or_file(f, "content", folder).value_or(""));
    }
    for (const json& route : scenario.value("routes", json::array())) {
        const std::string method = route.value("method", "GET");
        const std::string target = route.at("target").get<std::string>();
        if (route.contains("sequence")) {
            std::vector<Reply> replies;
            for (const json& r : route.at("sequence")) replies.push_back(reply_of(r, folder));
            server.on(method, target, std::move(replies));
        } else {
            server.on(method, target, reply_of(route, folder));
        }
    }
}

json record_json(const corvane::kit::RecordedRequest& request) {
    json headers = json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    return {{"method", request.method}, {"target", request.target}, {"path", request.path},
            {"query", request.query},   {"headers", headers},       {"body", request.body}};
}

int usage() {
    std::cerr << "usage: corvane-test-relay --scenario FILE [--port N] [--record FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path scenario_path;
    fs::path record_path;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--scenario") {
            scenario_path = argv[++i];
        } else if (arg == "--port") {
            port = std::atoi(argv[++i]);
        } else if (arg == "--record") {
            record_path = argv[++i];
        } else {
            return usage();
        }
    }
    if (scenario_path.empty()) return usage();

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        const json scenario = json::parse(read_file(scenario_path));
        corvane::kit::TestServer server(port);
        load_scenario(server, scenario, scenario_path.parent_path());
        std::cout << server.base_url() << std::endl;

        int received = 0;
        sigwait(&stop_signals, &received);
        server.stop();

        if (!record_path.empty()) {
            std::ofstream out(record_path, std::ios::binary | std::ios::trunc);
            for (const auto& request : server.requests()) {
                out << record_json(request).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "corvane-test-relay: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
