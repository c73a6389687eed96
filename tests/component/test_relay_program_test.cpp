// corvane-test-relay: the test server as a program, driven by a scenario file.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string get(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* sink) {
        static_cast<std::string*>(sink)->append(data, n);
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// Ends the program if a failed assertion leaves the test early.
struct ChildGuard {
    pid_t pid = 0;
    ~ChildGuard() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(TestRelayProgram, ServesAScenarioAndRecordsRequests) {
    const fs::path folder = fs::temp_directory_path() / ("corvane-relay-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "tool.zip", std::ios::binary) << "PK\x03\x04";
    std::ofstream(folder / "scenario.json") << R"({
        "web_root_here": true,
        "releases": {"Corvane/grade": [{"tag": "v1.0.0", "assets": [{"name": "Grade.zip", "content_file": "tool.zip"}]}]},
        "routes": [{"method": "GET", "target": "/api/me", "json": {"signedIn": false}},
                   {"target": "/gh/repos/Corvane/grade/releases/latest", "status": 502, "body": "bad gateway"}]
    })";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = std::string(CORVANE_BUILD_DIR) + "/tests/support/corvane-test-relay";
    const std::string scenario = (folder / "scenario.json").string();
    const std::string record = (folder / "record.jsonl").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--scenario"), const_cast<char*>(scenario.c_str()),
                    const_cast<char*>("--record"), const_cast<char*>(record.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    ChildGuard guard{pid};
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    FILE* lines = ::fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);  // the program prints its address once it listens
    std::fclose(lines);
    std::string base(line);
    base.erase(base.find_last_not_of("\r\n") + 1);
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

    EXPECT_EQ(get(base + "/api/me"), R"({"signedIn":false})");
    EXPECT_EQ(get(base + "/gh/repos/Corvane/grade/releases/latest"), "bad gateway");
    const auto listing = nlohmann::json::parse(get(base + "/gh/repos/Corvane/grade/releases?per_page=100"));
    const std::string download = listing[0]["assets"][0]["browser_download_url"];
    EXPECT_EQ(download, base + "/Corvane/grade/releases/download/v1.0.0/Grade.zip");
    EXPECT_EQ(get(download), "PK\x03\x04");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    guard.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream recorded(record);
    std::vector<nlohmann::json> requests;
    for (std::string text; std::getline(recorded, text);) requests.push_back(nlohmann::json::parse(text));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["target"], "/api/me");
    EXPECT_EQ(requests[2]["query"], "per_page=100");
    fs::remove_all(folder);
}

}  // namespace
