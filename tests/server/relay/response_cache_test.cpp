/*
 * Tests the relay's response cache against a clock the test moves by hand, so freshness depends
 * only on the steps each test takes. The fixture builds caches with a 60 s lifetime and a chosen
 * byte bound, and reads the time from `clock` through a lambda. Each test calls `get(key, fetch)`:
 * the cache calls `fetch` with the ETag it holds for the key, or nullopt when it holds none, and
 * answers with what it keeps or with what came back. Counting calls in `fetch` shows when the
 * cache went upstream and when it served from memory.
 */
#include "relay/response_cache.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;

struct ClockHand {
    // Starts one hour past the clock's epoch; tests move time only by adding to `now`, and the
    // cache sees each change at its next call.
    Clock::time_point now = Clock::time_point() + 1h;
};

class ResponseCacheTest : public testing::Test {
protected:
    ResponseCache make(std::size_t max_bytes = 1u << 20) {
        // The lambda captures `this`, so a cache made here must not outlive the fixture; every
        // test keeps its cache local, which holds that.
        return ResponseCache({.ttl = 60s, .max_bytes = max_bytes, .now = [this] { return clock.now; }});
    }
    // A 200 answer carrying an ETag; the default is the quoted form that the revalidation test
    // compares against, quotes included.
    static UpstreamAnswer ok(std::string body, std::string etag = "\"e1\"") {
        return {200, {{"ETag", std::move(etag)}}, std::move(body)};
    }

    ClockHand clock;
    // Atomic because `fetch` runs on the client threads of the concurrency test, not only on the
    // test's own thread.
    std::atomic<int> calls{0};
    std::vector<std::optional<std::string>> etags_seen;
};

// 32 threads miss on "k" together while the first fetch blocks until `release`; the cache must
// send one request upstream and hand its answer to all 32.
TEST_F(ResponseCacheTest, ConcurrentIdenticalMissesMakeOneUpstreamRequest) {
    auto cache = make();
    std::atomic<bool> release{false};
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 32; ++i)
        clients.emplace_back([&] {
            auto answer = cache.get("k", [&](const std::optional<std::string>&) -> Result<UpstreamAnswer> {
                ++calls;
                while (!release) std::this_thread::sleep_for(1ms);
                return ok("[1]");
            });
            // Counts only clients that got the body of the single fetch, so 32 here means every
            // waiter was answered from it.
            if (answer && (*answer)->body == "[1]") ++served;
        });
    while (calls == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // the others pile up behind the first
    release = true;
    for (auto& client : clients) client.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(served, 32);
}

// Trace: a fetch at start, then 59 s later still inside the 60 s lifetime, so no call. At 61 s the
// entry is stale and `fetch` gets "\"e1\"". The 304 keeps the stored 200 and its body and makes
// the entry fresh again, so 30 s later there is no call: two calls in all.
TEST_F(ResponseCacheTest, FreshWithinTheTimeToLiveThenRevalidatedWithTheETag) {
    auto cache = make();
    auto fetch = [&](const std::optional<std::string>& etag) -> Result<UpstreamAnswer> {
        ++calls;
        etags_seen.push_back(etag);
        // The upstream answers 304 only when it is asked with the stored ETag, so the first fetch,
        // given nullopt, gets the full body.
        if (etag == "\"e1\"") return UpstreamAnswer{304, {{"ETag", "\"e1\""}}, ""};
        return ok("[1]");
    };
    ASSERT_TRUE(cache.get("k", fetch));
    clock.now += 59s;
    ASSERT_TRUE(cache.get("k", fetch));
    EXPECT_EQ(calls, 1);

    clock.now += 2s;
    auto revalidated = cache.get("k", fetch);
    ASSERT_TRUE(revalidated);
    EXPECT_EQ((*revalidated)->status, 200);
    EXPECT_EQ((*revalidated)->body, "[1]");
    ASSERT_EQ(etags_seen.size(), 2u);
    EXPECT_EQ(etags_seen[0], std::nullopt);
    EXPECT_EQ(etags_seen[1], "\"e1\"");

    clock.now += 30s;  // the 304 made it fresh again
    ASSERT_TRUE(cache.get("k", fetch));
    EXPECT_EQ(calls, 2);
}

// Each step adds 61 s, more than the 60 s lifetime, so every get finds the entry stale and calls
// upstream. A refused connection, a 403 rate-limit answer, a 429 and a 502 must each still give
// the caller the stored 200 body.
TEST_F(ResponseCacheTest, ServesStaleWhenTheUpstreamFailsOrIsRateLimited) {
    auto cache = make();
    ASSERT_TRUE(cache.get("k", [](auto&) -> Result<UpstreamAnswer> { return ok("[1]"); }));
    const std::vector<std::function<Result<UpstreamAnswer>()>> troubles = {
        [] { return fail("Connection refused"); },
        [] { return UpstreamAnswer{403, {}, R"({"message":"API rate limit exceeded"})"}; },
        [] { return UpstreamAnswer{429, {}, ""}; },
        [] { return UpstreamAnswer{502, {}, "<html>"}; },
    };
    for (const auto& trouble : troubles) {
        clock.now += 61s;
        auto answer = cache.get("k", [&](auto&) { return trouble(); });
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)->status, 200);
        EXPECT_EQ((*answer)->body, "[1]");
    }
}

// With nothing stored, a failed fetch reaches the caller as an error, and a 403 is handed through
// as it came but leaves no entry behind.
TEST_F(ResponseCacheTest, WithoutAnEntryTroubleReachesTheCaller) {
    auto cache = make();
    EXPECT_FALSE(cache.get("k", [](auto&) -> Result<UpstreamAnswer> { return fail("down"); }));
    auto limited = cache.get("k", [](auto&) -> Result<UpstreamAnswer> { return UpstreamAnswer{403, {}, "{}"}; });
    ASSERT_TRUE(limited);
    EXPECT_EQ((*limited)->status, 403);
    EXPECT_EQ(cache.entry_count(), 0u) << "a refusal is not kept";
}

// A 404 is kept, so a second get for "a" makes no call. A 500 is not kept, so each get for "b"
// calls again: 1 + 2 = 3 calls.
TEST_F(ResponseCacheTest, KeepsNotFoundButNotServerErrors) {
    auto cache = make();
    auto not_found = [&](auto&) -> Result<UpstreamAnswer> { ++calls; return UpstreamAnswer{404, {}, "{}"}; };
    ASSERT_TRUE(cache.get("a", not_found));
    ASSERT_TRUE(cache.get("a", not_found));
    EXPECT_EQ(calls, 1);
    auto broken = [&](auto&) -> Result<UpstreamAnswer> { ++calls; return UpstreamAnswer{500, {}, "{}"}; };
    ASSERT_TRUE(cache.get("b", broken));
    ASSERT_TRUE(cache.get("b", broken));
    EXPECT_EQ(calls, 3);
}

// Bodies are 10 KiB against a 64 KiB bound: six bodies take 61440 bytes and a seventh would need
// 71680, so fewer than 7 entries can stay. "first" is read again before each new key, so it stays
// the most recently used, and "key0" is the oldest entry left unused.
TEST_F(ResponseCacheTest, HoldsNoMoreThanItsBoundAndDropsTheLeastRecentlyUsed) {
    const std::size_t bound = 64 * 1024;
    auto cache = make(bound);
    const std::string body(10 * 1024, 'x');
    auto fetch = [&](auto&) -> Result<UpstreamAnswer> { ++calls; return ok(body); };
    ASSERT_TRUE(cache.get("first", fetch));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(cache.get("first", fetch));  // kept in use
        ASSERT_TRUE(cache.get("key" + std::to_string(i), fetch));
        EXPECT_LE(cache.held_bytes(), bound);
    }
    EXPECT_LT(cache.entry_count(), 7u);
    const int before = calls;
    ASSERT_TRUE(cache.get("first", fetch));
    EXPECT_EQ(calls, before) << "the entry in use stayed";
    ASSERT_TRUE(cache.get("key0", fetch));
    EXPECT_EQ(calls, before + 1) << "the oldest unused entry went";

    // An answer larger than the whole bound is returned to the caller but not stored, and the held
    // bytes stay within the bound.
    auto huge = cache.get("huge", [&](auto&) -> Result<UpstreamAnswer> { return ok(std::string(bound + 1, 'y')); });
    ASSERT_TRUE(huge);
    EXPECT_EQ((*huge)->body.size(), bound + 1) << "served, just not kept";
    EXPECT_LE(cache.held_bytes(), bound);
}

}  // namespace
}  // namespace corvane::relay
