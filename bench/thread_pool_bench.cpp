// How long a burst of blocking tasks takes on the worker pool, against the time of one task
// (the reference: a pool that never makes a task wait) and of all of them one after another.
#include <benchmark/benchmark.h>

#include <latch>
#include <thread>

#include "support/thread_pool.h"

namespace {

void BurstOfBlockingTasks(benchmark::State& state) {
    const auto tasks = static_cast<int>(state.range(0));
    const auto each = std::chrono::milliseconds(state.range(1));
    for (auto _ : state) {
        std::latch done(tasks);
        for (int i = 0; i < tasks; ++i)
            corvane::worker_pool().submit([&] {
                std::this_thread::sleep_for(each);
                done.count_down();
            });
        done.wait();
    }
    state.counters["one_task_s"] = std::chrono::duration<double>(each).count();
    state.counters["serial_s"] = std::chrono::duration<double>(each).count() * tasks;
}
BENCHMARK(BurstOfBlockingTasks)
    ->Args({100, 100})
    ->Args({100, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
