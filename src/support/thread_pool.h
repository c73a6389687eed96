// The two pools that commands run on: the worker pool, one task per asynchronous command, and
// the blocking pool, for long file work (installs, removals) that a command waits for.
//
// Task bodies block on the network and on child processes, so a pool never makes a task wait
// for another: when every thread is busy it starts a new one (up to a high cap), and threads
// that stay idle for a while end. A refresh that starts a hundred slow requests at once thus
// takes about as long as one of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace corvane {

class ThreadPool {
public:
    struct Options {
        std::string name;                       // thread name prefix, seen in debuggers (≤ 15 bytes in all)
        std::size_t max_threads = 512;          // beyond this, tasks wait for a free thread
        std::chrono::milliseconds keep_alive = std::chrono::seconds(10);  // idle time before a thread ends
    };

    explicit ThreadPool(Options options);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Runs every task submitted so far to its end, then ends the threads.
    ~ThreadPool();

    // Runs `task` on a pool thread and returns at once. An exception that escapes the task is
    // reported on standard error and dropped; tasks are expected to return failures as values.
    void submit(std::function<void()> task);

    // Runs `job` on a pool thread and waits for its result (or its exception).
    template <class F>
    auto run_blocking(F&& job) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        std::future<R> result = task->get_future();
        submit([task] { (*task)(); });
        return result.get();
    }

    // The number of threads alive right now, and of those waiting for a task.
    std::size_t thread_count() const;
    std::size_t idle_count() const;

private:
    void work(std::list<std::thread>::iterator self);
    void join_retired();

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::list<std::thread> threads_;   // alive
    std::list<std::thread> retired_;   // ended by idleness, still to be joined
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The pool for asynchronous commands.
ThreadPool& worker_pool();

// The pool for blocking jobs inside a command (installing a component, removing files).
ThreadPool& blocking_pool();

}  // namespace corvane
