// The server's log: one JSON object per line on standard error. Lines carry the method, the
// path without its query, the status, the time taken and the bytes sent: never a header or a
// body, where tokens, cookies and codes travel. A thread of its own writes the lines, a moment
// after they are logged; they are all out when `flush_log` or the process's normal exit returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "http/request.h"

namespace corvane::server::http {

void log_request(const Request& request, unsigned status, std::uint64_t bytes, std::chrono::steady_clock::duration took);
void log_failure(const Request& request, std::string_view failure);
// A line about the server itself (started, stopping); `message` must hold no secret.
void log_event(std::string_view event, std::string_view message);
void flush_log();

}  // namespace corvane::server::http
