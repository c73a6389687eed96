// What one client may cost the server: bytes it may send, how long it may take to send them, and
// how many connections are open at once. Every read and write runs under one of these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::server::http {

struct Limits {
    std::size_t header_bytes = 16 * 1024;
    // Bodies here are small JSON objects and forms; anything larger is refused with 413.
    std::uint64_t body_bytes = 64 * 1024;
    // From the first byte of a request (or the connection's start) to the end of its header,
    // and the TLS handshake.
    std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
    // A kept-alive connection with no request in sight.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // Each write of a response or one chunk of it.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
    // Past this, new connections are closed at once; the rest keep being served.
    std::size_t max_connections = 20000;
    // How long a stop waits for requests in flight before ending them.
    std::chrono::milliseconds stop_grace{std::chrono::seconds(30)};
};

}  // namespace corvane::server::http
