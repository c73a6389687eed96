// Several servers on one database, each with several threads: one-time operations succeed for
// exactly one caller, and what one server writes the others see at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "store_backends.h"

namespace corvane::server::kit {
namespace {

// SetUp opens this many extra AccountStores on the fixture's database, and all_at_once hands
// thread n the store at n % servers, so threads 0, 3, 6 and so on share store 0.
constexpr int servers = 3;
// Together with servers this gives 3 × 6 = 18 simultaneous attempts per all_at_once call.
constexpr int threads_per_server = 6;

class Concurrency : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // When the base setup skipped the test, no extra stores are opened and stores_ stays
        // empty.
        if (IsSkipped()) return;
        // Each store opened here reaches the same data as store(), as the Schema test's reopen
        // shows, so a write through one must be visible through the others.
        for (int i = 0; i < servers; ++i) stores_.push_back(open_store(4));
    }

    // Runs `attempt(store, n)` on every thread of every server at once; answers each result.
    template <class T>
    std::vector<T> all_at_once(const std::function<Result<T>(AccountStore&, int)>& attempt) {
        constexpr int total = servers * threads_per_server;
        // The slots are optional because a Result has no empty state to start from. Slot n is
        // written only by thread n, so no lock is needed.
        std::vector<std::optional<Result<T>>> results(total);
        // Every thread blocks in arrive_and_wait until all 18 have arrived, so the attempts start
        // together instead of one after another as threads are created.
        std::latch start(total);
        std::vector<std::jthread> threads;
        for (int n = 0; n < total; ++n)
            threads.emplace_back([&, n] {
                start.arrive_and_wait();
                results[n] = attempt(*stores_[n % servers], n);
            });
        // Clearing the vector destroys each jthread, which joins it. This must come before reading
        // results, or a slot could still be empty or being written.
        threads.clear();
        std::vector<T> values;
        // Values come back in thread order. Each Result goes through must, so a store error on any
        // thread does not reach the caller's counts as a value.
        for (auto& result : results) values.push_back(must(std::move(*result)));
        return values;
    }

    std::vector<std::unique_ptr<AccountStore>> stores_;
};

// The code is approved once before the race. Then 18 polls, each offering its own token, compete
// to redeem it.
TEST_P(Concurrency, ADeviceCodeYieldsOneTokenToOnePoll) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    must(store().start_device_authorization("device", "BCDFGHJK", "Corvane on Mac", t0));
    ASSERT_TRUE(must(store().decide_device_authorization("BCDFGHJK", ada.id, true, t0)));

    const auto polls = all_at_once<DevicePollStatus>([&](AccountStore& s, int n) -> Result<DevicePollStatus> {
        // A different token name per thread means a second wrongly issued token would show up as a
        // second row in user_tokens.
        auto poll = s.poll_device("device", "token-" + std::to_string(n), t0);
        if (!poll) return std::unexpected(poll.error());
        return poll->status;
    });
    EXPECT_EQ(std::count(polls.begin(), polls.end(), DevicePollStatus::ok), 1);
    // With 18 polls, exactly 17 must report the code as already used.
    EXPECT_EQ(std::count(polls.begin(), polls.end(), DevicePollStatus::used), polls.size() - 1);
    EXPECT_EQ(must(store().user_tokens(ada.id)).size(), 1u);
}

TEST_P(Concurrency, ASignInLinkAndALoginStateAreUsedOnce) {
    must(store().create_email_code("ada@example.org", "link", "ABC123", t0));
    must(store().save_login_state("state", {.nonce = "n", .code_verifier = "v"}, t0));

    const auto links = all_at_once<bool>([&](AccountStore& s, int) -> Result<bool> {
        auto used = s.use_email_link("link", t0);
        if (!used) return std::unexpected(used.error());
        // The inner optional is filled only for the one caller that consumed the link. Everyone
        // else gets an empty answer, not an error.
        return used->has_value();
    });
    EXPECT_EQ(std::count(links.begin(), links.end(), true), 1);

    const auto states = all_at_once<bool>([&](AccountStore& s, int) -> Result<bool> {
        auto taken = s.take_login_state("state", t0);
        if (!taken) return std::unexpected(taken.error());
        return taken->has_value();
    });
    EXPECT_EQ(std::count(states.begin(), states.end(), true), 1);
}

TEST_P(Concurrency, FirstSignInsAtOnceMakeOneAccount) {
    const auto ids = all_at_once<std::int64_t>([&](AccountStore& s, int n) -> Result<std::int64_t> {
        // Odd threads use a capitalised address. The single-id check below therefore also requires
        // both spellings to resolve to one account.
        auto user = s.sign_in_user(n % 2 ? "Ada@example.org" : "ada@example.org", t0);
        if (!user) return std::unexpected(user.error());
        return user->id;
    });
    // All 18 returned ids collapse to one value, and list_users confirms no duplicate row was left
    // behind.
    EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), 1u);
    EXPECT_EQ(must(store().list_users()).size(), 1u);
}

// All 18 hits use one key at the same instant t0, well past the limit of 5. The test checks
// counting, not refusal.
TEST_P(Concurrency, RateLimitHitsFromEveryServerAreAllCounted) {
    const auto hits = all_at_once<std::int64_t>([&](AccountStore& s, int) -> Result<std::int64_t> {
        auto hit = s.hit_rate_limit("code:1.2.3.4", 5, std::chrono::minutes(1), t0);
        if (!hit) return std::unexpected(hit.error());
        return hit->hits;
    });
    std::set<std::int64_t> distinct(hits.begin(), hits.end());
    // If two hits had read the same old count, two results would be equal and this size would drop
    // below 18.
    EXPECT_EQ(distinct.size(), hits.size());
    EXPECT_EQ(*distinct.begin(), 1);
    // Eighteen distinct values running from 1 to 18 are exactly 1..18, so no increment was lost
    // across servers.
    EXPECT_EQ(*distinct.rbegin(), static_cast<std::int64_t>(hits.size()));
}

// The same user asks for "vfx" 18 times at once. Only one answer may report a new request.
TEST_P(Concurrency, AccessRequestsAtOnceLeaveOnePending) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const auto created = all_at_once<bool>([&](AccountStore& s, int) -> Result<bool> {
        auto answer = s.request_access(ada.id, "vfx", "", t0);
        if (!answer) return std::unexpected(answer.error());
        return answer->created;
    });
    EXPECT_EQ(std::count(created.begin(), created.end(), true), 1);
    EXPECT_EQ(must(store().pending_requests()).size(), 1u);
}

TEST_P(Concurrency, ServersSeeEachOthersSignInsAtOnce) {
    AccountStore& first = *stores_[0];
    AccountStore& second = *stores_[1];
    // Read before the change, so a cache would have something stale to answer.
    EXPECT_FALSE(must(second.find_user("ada@example.org")));
    EXPECT_FALSE(must(second.authenticate_token("token", t0)));

    const User ada = must(first.sign_in_user("ada@example.org", t0));
    must(first.start_device_authorization("device", "BCDFGHJK", "Corvane on Mac", t0));
    // The authorization started through first is read back through second with no delay or refresh
    // in between.
    EXPECT_EQ(must(second.find_device_authorization("BCDFGHJK", t0))->state, DeviceState::pending);
    ASSERT_TRUE(must(second.decide_device_authorization("BCDFGHJK", ada.id, true, t0)));
    // The approval made through second must be what first's poll sees, otherwise the poll would
    // not report ok.
    EXPECT_EQ(must(first.poll_device("device", "token", t0)).status, DevicePollStatus::ok);

    const auto owner = must(second.authenticate_token("token", t0));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->user.email, "ada@example.org");
    EXPECT_TRUE(must(first.revoke_token("token")));
    // Revoking through first must take effect for second immediately, even though second
    // authenticated this token moments ago.
    EXPECT_FALSE(must(second.authenticate_token("token", t0)));
}

TEST_P(Concurrency, AccountsReadOnEveryThreadShowEveryChangeAtOnce) {
    AccountStore& writer = *stores_[0];
    AccountStore& reader = *stores_[1];
    // Read before the change, so a connection kept for this thread has something stale to show.
    EXPECT_FALSE(must(reader.read_token_account("token", t0)));

    const User ada = must(writer.sign_in_user("ada@example.org", t0));
    must(writer.start_device_authorization("device", "BCDFGHJK", "Corvane on Mac", t0));
    ASSERT_TRUE(must(writer.decide_device_authorization("BCDFGHJK", ada.id, true, t0)));
    ASSERT_EQ(must(writer.poll_device("device", "token", t0)).status, DevicePollStatus::ok);
    const auto fresh = must(reader.read_token_account("token", t0));
    ASSERT_TRUE(fresh);
    // The account was just created with no grants, so this read also primes the reader's
    // connection with a state that grant will change.
    EXPECT_THAT(fresh->grants, ::testing::IsEmpty());

    must(writer.grant(ada.id, "vfx", t0));
    // After the grant, all 18 threads across the three stores read the account again.
    const auto found = all_at_once<std::vector<std::string>>([&](AccountStore& s, int) -> Result<std::vector<std::string>> {
        auto account = s.read_token_account("token", t0);
        if (!account) return std::unexpected(account.error());
        // A missing account becomes a marker list, so ElementsAre("vfx") fails with a readable
        // value instead of crashing.
        if (!*account) return std::vector<std::string>{"signed out"};
        return (*account)->grants;
    });
    for (const auto& grants : found) EXPECT_THAT(grants, ::testing::ElementsAre("vfx"));

    EXPECT_TRUE(must(writer.revoke_token("token")));
    // The revocation through writer must also be visible on the reader's connection right away.
    EXPECT_FALSE(must(reader.read_token_account("token", t0)));
}

INSTANTIATE_TEST_SUITE_P(Backends, Concurrency, backends(), backend_name);

}  // namespace
}  // namespace corvane::server::kit
