// Telling a transfer that has all but stopped from one that is merely slow. A server that keeps
// its connection open and sends nothing (or a byte now and then) would otherwise hold a download,
// and the card that waits for it, for ever.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane {

// A transfer stalls when less than `min_bytes_per_second` arrive on average over a whole `window`.
struct StallRule {
    std::uint64_t min_bytes_per_second = 1024;
    std::chrono::milliseconds window = std::chrono::seconds(60);
};

// Watches one transfer by its running count of bytes received. It measures from a mark that
// moves on whenever a window's worth of bytes has arrived since it: a transfer that keeps the
// rate's pace is never stalled, and one that stops is stalled at most one window after the last
// mark, so within one window of its last byte.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    StallWatch(StallRule rule, Clock::time_point start) : rule_(rule), mark_time_(start) {}

    // Takes the count received by `now`; false, for good, once a whole window has passed with
    // less than the rule's rate since the mark. A count that goes down (a redirect's new answer
    // counts from 0) counts on from there.
    bool keeps_pace(std::uint64_t received, Clock::time_point now);

    bool stalled() const { return stalled_; }
    const StallRule& rule() const { return rule_; }

private:
    StallRule rule_;
    Clock::time_point mark_time_;
    std::uint64_t mark_bytes_ = 0;
    bool stalled_ = false;
};

}  // namespace corvane
