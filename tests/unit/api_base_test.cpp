/*
 * Tests the process-wide API base address. One test runs concurrent setters and readers and checks
 * that no reader ever sees a mix of two stored texts. The other checks that on_api_base accepts
 * only the base itself or paths below it. Both tests change the shared setting and leave it at a
 * known value at the end, because the setting outlives each test.
 */
#include "github/api_base.h"

#include "github/api_url.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(ApiBase, ReadersSeeAWholeTextThatAWriterStored) {
    const std::string first = "https://account.corvane.example/gh";
    const std::string second = "http://127.0.0.1:8080/some/much/longer/relay/address/gh";
    set_api_base(first);
    EXPECT_EQ(current_api_base(), first);

    std::vector<std::thread> threads;
    // torn counts reads that equal neither stored text; the second text is much longer, so a
    // partly written copy would not match. Threads 0 and 2 write, alternating the two texts, while
    // threads 1 and 3 read.
    std::atomic<int> torn{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    set_api_base(i % 2 ? first : second);
                } else if (auto seen = current_api_base(); seen != first && seen != second) {
                    ++torn;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn, 0);
    set_api_base(second);
    EXPECT_EQ(current_api_base(), second);
}

// The token's one rule, shared by the catalog, the release lookups and the downloads.
TEST(ApiBase, OnlyTheBaseAndWhatLiesBelowItGetTheToken) {
    set_api_base("http://127.0.0.1:8080/gh");
    // Matching goes by whole path segment: "/gh" and anything after "/gh/" pass, but "/ghost" does
    // not. Scheme, host and port must equal the base's exactly, and an empty URL never matches.
    const struct {
        std::string_view url;
        bool on_base;
    } cases[] = {
        {"http://127.0.0.1:8080/gh", true},
        {"http://127.0.0.1:8080/gh/", true},
        {"http://127.0.0.1:8080/gh/repos/acme/tool/releases", true},
        {"http://127.0.0.1:8080/ghost/c.json", false},  // shares the base's text, not its path
        {"http://127.0.0.1:8080/g", false},
        {"http://127.0.0.1:8080/", false},
        {"http://127.0.0.1:80800/gh/x", false},
        {"http://localhost:8080/gh/x", false},
        {"https://api.github.com/repos/acme/tool", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(on_api_base(c.url), c.on_base) << c.url;
    // Resets the base to empty so later tests don't inherit this one.
    set_api_base("");
}

}  // namespace
}  // namespace corvane
