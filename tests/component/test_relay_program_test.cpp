// corvane-test-relay: the test server as a program, driven by a scenario file.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/temp_folder.h"
#include "platform/child_process.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Bare libcurl GET that returns only the body. Status and transfer errors are not checked, so a
// failed request yields whatever body arrived, often nothing.
std::string get(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The unary + turns the captureless lambda into the plain function pointer that
    // curl_easy_setopt's variadic argument needs. libcurl passes size 1 to write callbacks, so n
    // is the byte count.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* sink) {
        static_cast<std::string*>(sink)->append(data, n);
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// The program's first line, its address once it listens; empty when none came in time.
std::string first_line(int fd) {
    std::string text;
    // Reads until a newline arrives, waiting up to 60 seconds for each read. A timeout, end of
    // file or read error returns what was read so far.
    while (text.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        char buffer[256];
        if (::poll(&ready, 1, 60'000) <= 0) break;
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find_first_of("\r\n"));
}

TEST(TestRelayProgram, ServesAScenarioAndRecordsRequests) {
    const kit::TempFolder folder;
    // content_file is resolved against the scenario's folder. web_root_here makes download
    // addresses point at the relay itself, as checked below.
    std::ofstream(folder / "tool.zip", std::ios::binary) << "PK\x03\x04";
    std::ofstream(folder / "scenario.json") << R"({
        "web_root_here": true,
        "releases": {"Corvane/grade": [{"tag": "v1.0.0", "assets": [{"name": "Grade.zip", "content_file": "tool.zip"}]}]},
        "routes": [{"method": "GET", "target": "/api/me", "json": {"signedIn": false}},
                   {"target": "/gh/repos/Corvane/grade/releases/latest", "status": 502, "body": "bad gateway"}]
    })";

    const std::string record = (folder / "record.jsonl").string();
    // CORVANE_BUILD_DIR is a compile definition naming the build tree where the relay program is
    // built.
    auto relay = ChildProcess::start({.program = fs::path(CORVANE_BUILD_DIR) / "tests/kit/corvane-test-relay",
                                      .args = {"--scenario", (folder / "scenario.json").string(), "--record", record},
                                      .output = ChildOutput::capture});
    ASSERT_TRUE(relay.has_value()) << error_text(relay.error());
    // The relay prints its listening address as its first line of output.
    const std::string base = first_line(relay->output_fd());
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

    EXPECT_EQ(get(base + "/api/me"), R"({"signedIn":false})");
    EXPECT_EQ(get(base + "/gh/repos/Corvane/grade/releases/latest"), "bad gateway");
    const auto listing = nlohmann::json::parse(get(base + "/gh/repos/Corvane/grade/releases?per_page=100"));
    const std::string download = listing[0]["assets"][0]["browser_download_url"];
    EXPECT_EQ(download, base + "/Corvane/grade/releases/download/v1.0.0/Grade.zip");
    EXPECT_EQ(get(download), "PK\x03\x04");

    // The record is read only after the relay has exited on SIGTERM with status 0.
    EXPECT_EQ(relay->stop(SIGTERM, std::chrono::seconds(60)).status, 0);

    std::ifstream recorded(record);
    std::vector<nlohmann::json> requests;
    // The record holds one JSON object per line, one per request, in the order received.
    for (std::string text; std::getline(recorded, text);) requests.push_back(nlohmann::json::parse(text));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["target"], "/api/me");
    // The third request is the listing. Its query is kept separately from the path.
    EXPECT_EQ(requests[2]["query"], "per_page=100");
}

}  // namespace
}  // namespace corvane
