#include "github/api_base.h"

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

}  // namespace
}  // namespace corvane
