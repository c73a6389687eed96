// Telling a stalled transfer from a slow one, on made-up timelines: a count of bytes received,
// looked at once a second, with the default rule (1 KB a second over 60 seconds).
#include "support/stall_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The first second at which the watch gives up, looking once a second for `seconds`; none when
// it never does.
std::optional<int> stalls_at(const std::function<std::uint64_t(int second)>& received, int seconds) {
    const auto start = StallWatch::Clock::time_point{};
    StallWatch watch(StallRule{}, start);
    for (int second = 0; second <= seconds; ++second)
        if (!watch.keeps_pace(received(second), start + std::chrono::seconds(second))) {
            EXPECT_TRUE(watch.stalled());
            EXPECT_FALSE(watch.keeps_pace(received(second) + (10 << 20), start + std::chrono::seconds(second)))
                << "a stalled transfer stays stalled";
            return second;
        }
    EXPECT_FALSE(watch.stalled());
    return std::nullopt;
}

TEST(StallWatch, StopsATransferThatFallsBelowTheRateForAWholeWindow) {
    const struct {
        const char* name;
        std::function<std::uint64_t(int)> received;
        std::optional<int> stalled_at;
    } cases[] = {
        {"nothing ever arrives", [](int) { return 0u; }, 60},
        {"a steady 2 KB a second", [](int s) { return 2048u * s; }, std::nullopt},
        {"just at the rate", [](int s) { return 1024u * s; }, std::nullopt},
        {"just under the rate", [](int s) { return 1000u * s; }, 60},
        {"a byte every ten seconds", [](int s) { return static_cast<std::uint64_t>(s / 10); }, 60},
        // The last mark is the last second with bytes: a whole window after it is the end.
        {"fast, then nothing after 30 s", [](int s) { return (s < 30 ? s : 30) * (1u << 20); }, 90},
        {"a pause shorter than a window", [](int s) { return s < 10 || s > 50 ? 4096u * s : 40960u; }, std::nullopt},
        // A redirect's answer counts from 0 again.
        {"a new count after a redirect", [](int s) { return s < 5 ? 999'999u : 2048u * (s - 5); }, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stalls_at(c.received, 600), c.stalled_at) << c.name;
}

TEST(StallWatch, AShorterWindowStallsSooner) {
    const auto start = StallWatch::Clock::time_point{};
    StallWatch watch(StallRule{.window = 2s}, start);
    EXPECT_TRUE(watch.keeps_pace(100, start + 1s));
    EXPECT_TRUE(watch.keeps_pace(200, start + 1999ms));
    EXPECT_FALSE(watch.keeps_pace(300, start + 2s));
}

}  // namespace
}  // namespace corvane
