// Running a step of a command as a job on the blocking pool and waiting for it.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "support/error.h"
#include "support/thread_pool.h"

namespace corvane {

// The job's own result; a job that ended by an exception instead gives
// "The background job stopped unexpectedly" with the exception's text as its cause.
template <class F>
auto run_blocking_job(F&& job) -> std::invoke_result_t<F> {
    try {
        return blocking_pool().run_blocking(std::forward<F>(job));
    } catch (const std::exception& e) {
        return fail(Error::with_cause("The background job stopped unexpectedly", e.what()));
    } catch (...) {
        return fail("The background job stopped unexpectedly");
    }
}

}  // namespace corvane
