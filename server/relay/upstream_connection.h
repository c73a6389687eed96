// A connection to an upstream host that libcurl opens (name lookup, a proxy's tunnel, TLS) and
// on which the relay then speaks HTTP/1.1 itself, so an asset's bytes are read straight into the
// buffer its client is served from instead of through libcurl's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane::relay {

// How long a send or a receive may wait for the other side, and whether to give up early.
struct Patience {
    std::chrono::milliseconds stall{std::chrono::seconds(30)};
    std::function<bool()> cancelled = [] { return false; };
};

// Why a wait for a socket ended.
enum class SocketWait { ready, timed_out, cancelled };
// Waits until `socket` is ready for `events` (poll's), looking every quarter second whether the
// caller gives up.
[[nodiscard]] SocketWait wait_for_socket(int socket, short events, const Patience& patience);

class UpstreamConnection {
public:
    // Connects to the host of `url` (an absolute http or https address). `receive_bytes` is the
    // most one read from the connection takes: libcurl reads no more than its buffer at once.
    [[nodiscard]] static Result<UpstreamConnection> open(const std::string& url, std::chrono::seconds connect_timeout,
                                                         std::size_t receive_bytes);

    UpstreamConnection(UpstreamConnection&&) noexcept;
    UpstreamConnection& operator=(UpstreamConnection&&) noexcept;
    ~UpstreamConnection();

    [[nodiscard]] Status send_all(std::string_view bytes, const Patience& patience);

    // The next answer head: its lines up to and including the blank line that ends it. What
    // came after it is kept for `read_body`.
    [[nodiscard]] Result<std::string> read_head(const Patience& patience);

    // How the body after the last head ends: after a length, after its last chunk, or when the
    // upstream closes the connection.
    struct Framing {
        std::optional<std::uint64_t> length;
        bool chunked = false;
    };
    void start_body(Framing framing);
    // The body's next bytes, read into `into` without waiting: their count, 0 at the body's
    // end, nothing when none have arrived yet. The error: the connection failed, or closed
    // before the body's end.
    [[nodiscard]] Result<std::optional<std::size_t>> read_body(char* into, std::size_t room);
    // Waits until more has arrived.
    [[nodiscard]] Status wait_readable(const Patience& patience);

private:
    struct Handle;
    explicit UpstreamConnection(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace corvane::relay
