/*
 * Exercises ThreadPool through submit, run_blocking and its idle_count and thread_count gauges,
 * plus the shared worker_pool and blocking_pool. Rendezvous proves that tasks run at the same time
 * by making each one wait for all the others. eventually polls with a deadline for states the pool
 * reaches on its own threads. Tests that scope a pool in braces read their counters after it, so
 * they rely on destruction finishing every submitted task.
 */
#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Counts arrivals; lets each arrival wait (bounded) until a given number have arrived.
class Rendezvous {
public:
    // Counts this arrival and wakes every waiter so earlier arrivals recheck the total, then waits
    // up to limit and returns false on timeout. The arrival that completes the count finds the
    // predicate already true and returns at once.
    bool arrive_and_wait(int expected, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, limit, [&] { return arrived_ >= expected; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ and never reset, so one Rendezvous serves a single round of arrivals.
    int arrived_ = 0;
};

// Polls predicate every 5 ms, returning true once it holds or false once more than limit has
// passed since the call.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ThreadPool, RunsBlockedTasksSideBySide) {
    // Each task waits until all have started: a pool that ran them one after another would
    // leave the first one waiting until its limit.
    constexpr int count = 100;
    Rendezvous rendezvous;
    std::atomic<int> all_met{0}, done{0};
    {
        ThreadPool pool({.name = "test"});
        for (int i = 0; i < count; ++i)
            pool.submit([&] {
                // all_met reaches count only if all 100 tasks were running at once; the 10 s limit
                // makes a pool that runs them in turn fail instead of hang.
                if (rendezvous.arrive_and_wait(count, 10s)) ++all_met;
                ++done;
            });
    }
    EXPECT_EQ(done, count);
    EXPECT_EQ(all_met, count);
}

// Each call waits until the only thread is idle again, so the next call should find it rather than
// start a second thread.
TEST(ThreadPool, ReusesAnIdleThread) {
    ThreadPool pool({.name = "test"});
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(pool.run_blocking([] { return 1; }), 1);
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, IdleThreadsEnd) {
    // With keep_alive at 20 ms, the threads started for three 10 ms tasks are expected to exit
    // once idle.
    ThreadPool pool({.name = "test", .keep_alive = 20ms});
    for (int i = 0; i < 3; ++i) pool.submit([] { std::this_thread::sleep_for(10ms); });
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    // And the pool still works afterwards.
    EXPECT_EQ(pool.run_blocking([] { return 7; }), 7);
}

TEST(ThreadPool, QueuesBeyondTheThreadCap) {
    std::atomic<int> running{0}, most{0}, done{0};
    {
        ThreadPool pool({.name = "test", .max_threads = 2});
        for (int i = 0; i < 8; ++i)
            pool.submit([&] {
                const int now = ++running;
                // Lock-free running maximum: compare_exchange_weak reloads seen on failure, so the
                // loop ends once the store succeeds or another task has recorded a value at least
                // as large.
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(5ms);
                --running;
                ++done;
            });
        // Read while most of the eight tasks are still queued, so the cap must hold with work
        // waiting.
        EXPECT_LE(pool.thread_count(), 2u);
    }
    EXPECT_EQ(done, 8);
    EXPECT_LE(most, 2);
}

// run_blocking must hand back a move-only result, run the job off the calling thread and rethrow
// the job's exception in the caller.
TEST(ThreadPool, RunBlockingHandsBackResultsAndExceptions) {
    ThreadPool pool({.name = "test"});
    auto owned = pool.run_blocking([] { return std::make_unique<std::string>("moved out"); });
    EXPECT_EQ(*owned, "moved out");
    const auto caller = std::this_thread::get_id();
    EXPECT_NE(pool.run_blocking([] { return std::this_thread::get_id(); }), caller);
    EXPECT_THROW(pool.run_blocking([]() -> int { throw std::runtime_error("job failed"); }), std::runtime_error);
}

// A submitted task has no caller to take its exception; the run_blocking that follows shows the
// pool still serves work.
TEST(ThreadPool, ATaskThatThrowsDoesNotEndThePool) {
    ThreadPool pool({.name = "test"});
    pool.submit([] { throw std::runtime_error("escaped"); });
    EXPECT_EQ(pool.run_blocking([] { return 3; }), 3);
}

TEST(ThreadPool, DestructionFinishesQueuedTasks) {
    std::atomic<int> done{0};
    {
        // One thread and ten 1 ms tasks leave most queued when the pool leaves scope, so done
        // reaching 10 shows destruction drains the queue.
        ThreadPool pool({.name = "test", .max_threads = 1});
        for (int i = 0; i < 10; ++i) pool.submit([&] {
            std::this_thread::sleep_for(1ms);
            ++done;
        });
    }
    EXPECT_EQ(done, 10);
}

TEST(ThreadPool, TheTwoPoolsAreDistinctAndLasting) {
    // Each accessor gives the same object on every call, and the two pools differ.
    EXPECT_NE(&worker_pool(), &blocking_pool());
    EXPECT_EQ(&worker_pool(), &worker_pool());
    // A worker task waiting on a blocking job: the pattern every install uses.
    auto answer = worker_pool().run_blocking([] { return blocking_pool().run_blocking([] { return 42; }); });
    EXPECT_EQ(answer, 42);
}

}  // namespace
}  // namespace corvane
