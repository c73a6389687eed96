/*
 * Judges one transfer's pace against its rule by moving a byte-and-time mark forward each time a
 * window's worth has arrived; a stall, once seen, stays.
 */
#include "support/stall_watch.h"

namespace corvane {

bool StallWatch::keeps_pace(std::uint64_t received, Clock::time_point now) {
    if (stalled_) return false;
    if (received < mark_bytes_) mark_bytes_ = received;
    const auto window_ms = static_cast<std::uint64_t>(rule_.window.count());
    // With the defaults, 1024 × 60000 / 1000 = 61440 bytes per window.
    const std::uint64_t needed = rule_.min_bytes_per_second * window_ms / 1000;
    if (received - mark_bytes_ >= needed && received != mark_bytes_) {
        mark_bytes_ = received;
        mark_time_ = now;
        return true;
    }
    if (now - mark_time_ >= rule_.window) stalled_ = true;
    return !stalled_;
}

}  // namespace corvane
