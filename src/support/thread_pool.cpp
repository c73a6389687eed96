#include "support/thread_pool.h"

#include <pthread.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <exception>

namespace corvane {
namespace {

// Each thread that a busy moment added allocated from a malloc arena of its own, and glibc keeps
// what an arena has freed: after a refresh of a hundred entries that is hundreds of MB. Once a
// pool has nothing left to do, that memory goes back to the system.
void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {}

ThreadPool::~ThreadPool() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // From here on no thread retires by itself, so both lists stay as they are.
        threads.splice(threads.end(), threads_);
        threads.splice(threads.end(), retired_);
    }
    wake_.notify_all();
    for (auto& thread : threads) thread.join();
}

void ThreadPool::submit(std::function<void()> task) {
    join_retired();
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs an idle thread of its own; otherwise a new thread takes it.
    if (idle_ >= queue_.size() || threads_.size() >= options_.max_threads) {
        wake_.notify_one();
        return;
    }
    auto self = threads_.emplace(threads_.end());
    // The new thread takes the lock before it looks at `self`, so the handle is in place by then.
    *self = std::thread([this, self] { work(self); });
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t ThreadPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void ThreadPool::join_retired() {
    std::list<std::thread> retired;
    {
        std::lock_guard lock(mutex_);
        retired.splice(retired.end(), retired_);
    }
    for (auto& thread : retired) thread.join();
}

void ThreadPool::work(std::list<std::thread>::iterator self) {
    if (!options_.name.empty()) pthread_setname_np(pthread_self(), options_.name.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) return;
            ++idle_;
            const bool woken =
                wake_.wait_for(lock, options_.keep_alive, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) {
                retired_.splice(retired_.end(), threads_, self);
                return;
            }
            continue;
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvane: a %s task failed: %s\n", options_.name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "corvane: a %s task failed\n", options_.name.c_str());
        }
        task = nullptr;  // whatever the task holds is released outside the lock
        lock.lock();
        if (queue_.empty() && idle_ + 1 == threads_.size()) {
            lock.unlock();
            return_free_memory();
            lock.lock();
        }
    }
}

// Both pools live until the process ends: their threads may still be running when static
// objects are destroyed, so the pools are never destroyed themselves.
ThreadPool& worker_pool() {
    static ThreadPool* pool = new ThreadPool({.name = "corvane-worker"});
    return *pool;
}

ThreadPool& blocking_pool() {
    static ThreadPool* pool = new ThreadPool({.name = "corvane-block"});
    return *pool;
}

}  // namespace corvane
