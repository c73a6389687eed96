// The "progress" event: how far an install, a download of installers or the launcher's own
// update has come. The page keeps one progress bar per `appId`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command/app_handle.h"
#include "support/error.h"
#include "support/json_record.h"

namespace corvane {

// The event's name as the page listens for it.
inline constexpr std::string_view kProgressEvent = "progress";

struct ProgressPayload {
    std::string app_id;           // the entry (or part entry) the work is for; "launcher" for the own update
    std::string phase;            // "download", "install" or "done"
    std::string label;            // the component's label; "" with "done"
    std::uint64_t received = 0;   // bytes of the current download written so far; 0 in a phase report
    std::uint64_t total = 0;      // bytes expected; 0 in a phase report and when nothing is known
    bool operator==(const ProgressPayload&) const = default;
};

// Sends the payload to the page as one compact JSON object, keys in declared order.
void emit_progress(AppHandle& app, const ProgressPayload& payload);

// A phase report: received and total 0.
void emit_phase(AppHandle& app, std::string_view app_id, std::string_view phase, std::string_view label);

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<ProgressPayload> {
    static constexpr std::string_view name = "ProgressPayload";
    static constexpr auto fields = std::make_tuple(
        field<&ProgressPayload::app_id>("appId", kRequired), field<&ProgressPayload::phase>("phase", kRequired),
        field<&ProgressPayload::label>("label", kRequired), field<&ProgressPayload::received>("received", kRequired),
        field<&ProgressPayload::total>("total", kRequired));
};

}  // namespace corvane::record
