// Where the relay's answers come from: GitHub's REST interface, or a release store folder.
// Both answer the same GitHub-shaped requests, so caching, access rules and streaming above
// them are written once.
#pragma once

#include <cstdint>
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

// A body handed over piece by piece. `next` blocks until the next piece is there; nothing means
// the end. Destroying the stream cancels a transfer that is still running.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    [[nodiscard]] virtual Result<std::optional<std::string>> next() = 0;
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
