// Where the relay's answers come from: GitHub's REST interface, or a release store folder.
// Both answer the same GitHub-shaped requests, so caching, access rules and streaming above
// them are written once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "support/error.h"

namespace corvane::relay {

inline constexpr std::string_view kJsonMedia = "application/vnd.github+json";
inline constexpr std::string_view kRawMedia = "application/vnd.github.raw+json";
inline constexpr std::string_view kBytesMedia = "application/octet-stream";

struct UpstreamRequest {
    std::string target;                        // path and query, as RelayPath::upstream_target gives it
    std::string accept = std::string(kJsonMedia);
    std::optional<std::string> if_none_match;  // an ETag kept from an earlier answer
    std::optional<std::string> range;          // a client's Range header, passed on as it came
};

struct UpstreamAnswer {
    int status = 0;
    std::vector<HttpHeader> headers;  // only those worth passing on (see kept_headers)
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const;
};

// The answer headers a client may see: what describes the body, its validators and ranges, and
// when to retry. Everything else (cookies, the credential's rate-limit budget, the upstream's own
// routing) stays behind; the length is the relay's own business.
bool passes_to_client(std::string_view header_name);

// A body handed over piece by piece. A reader never waits inside the stream: `take` hands over
// what has arrived, and `when_ready` asks to be told once there is more, so a reader on an event
// loop waits for the producer without holding a thread. A piece is lent, a view of the
// producer's own buffer until `release`, so it goes out without another copy or an allocation
// of its own. A producer reads ahead a bounded amount only, so a slow reader slows it.
// Destroying the stream cancels a transfer that is still running.
class ByteStream {
public:
    // A piece of the body, valid until `release`; nothing means the end.
    using Piece = Result<std::optional<std::string_view>>;

    virtual ~ByteStream() = default;
    // The next piece, the end or the failure; nothing while the next piece is still on its way
    // or the last one taken is not released yet.
    [[nodiscard]] virtual std::optional<Piece> take() = 0;
    // Calls `ready` once, on whichever thread brings the next piece (or on this one when it is
    // already there): `take` then has something. At most one wait at a time.
    virtual void when_ready(std::function<void()> ready) = 0;
    // The reader is done with the last piece taken.
    virtual void release() = 0;

    // How a piped body ended: the bytes written, and why they stopped short if they did.
    struct Piped {
        std::uint64_t bytes = 0;
        Status status;
    };
    // Instead of `take`: the producer writes the rest of the body to the connected socket
    // `socket` itself (to a duplicate of its own), so each byte leaves from the thread that
    // received it instead of crossing to another. `done` is called once, on the producer's
    // thread, when the body is out or the piping failed; a write that waits `write_timeout`
    // for the client fails. False when this stream cannot: nothing is taken, `done` is never
    // called, and the reader goes on with `take`.
    virtual bool pipe([[maybe_unused]] int socket, [[maybe_unused]] std::chrono::milliseconds write_timeout,
                      [[maybe_unused]] std::function<void(Piped)> done) {
        return false;
    }

    // Waits for the next piece, holding the calling thread: for callers that own one.
    [[nodiscard]] Piece next();
};

struct StreamedAnswer {
    UpstreamAnswer head;  // status and headers; `body` holds the whole of a failed answer
    std::optional<std::uint64_t> length;  // of the streamed body, when the upstream states it
    std::unique_ptr<ByteStream> body;  // null when the answer failed (status outside 2xx)
};

class Upstream {
public:
    virtual ~Upstream() = default;
    // A JSON or raw answer, collected. The error: the upstream could not be reached, or its
    // answer broke off.
    [[nodiscard]] virtual Result<UpstreamAnswer> fetch(const UpstreamRequest& request) = 0;
    // Asset bytes, streamed.
    [[nodiscard]] virtual Result<StreamedAnswer> open(const UpstreamRequest& request) = 0;
};

}  // namespace corvane::relay
