// GitHub's REST interface as the relay's upstream, reached with libcurl and the server's own
// credential. JSON and raw answers are libcurl's transfers; an asset's bytes are read by the relay
// itself on a connection libcurl opens (upstream_connection.h), straight into the buffer they are
// sent from.
//
// The credential goes only to the interface's own origin: a redirect (an asset's bytes live on a
// storage host) is followed here, hop by hop, without it. Transfers that stall are given up, so a
// hanging upstream holds no client forever; a streamed transfer runs on its own thread and waits
// while its reader is behind, so a slow client slows its download instead of filling memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "relay/upstream.h"

namespace corvane::relay {

inline constexpr std::string_view kGitHubApi = "https://api.github.com";

struct GitHubOptions {
    std::string base = std::string(kGitHubApi);  // scheme, host and port; no trailing "/"
    std::optional<std::string> token;            // sent as "Bearer <token>" to `base` only
    std::chrono::seconds connect_timeout{10};
    std::chrono::seconds stall_timeout{30};        // no byte for this long ends a transfer
    std::size_t max_collected_bytes = 32u << 20;   // a JSON or raw answer larger than this is refused
    // How far a transfer reads ahead of its client. Each read from the upstream is half of it:
    // large reads cost the fewest system calls and hand-overs, and on a fast link a sender
    // whose receiver drains its socket in large reads spends less per byte. So one download
    // reads up to `read_ahead_bytes` ahead; transfers at once share `read_ahead_total_bytes`,
    // each down to `read_ahead_least_bytes`, so a hundred downloads at once take little more
    // memory than a few.
    std::size_t read_ahead_bytes = 4u << 20;
    std::size_t read_ahead_total_bytes = 4u << 20;
    std::size_t read_ahead_least_bytes = 64u << 10;
};

class GitHubUpstream final : public Upstream {
public:
    explicit GitHubUpstream(GitHubOptions options);
    ~GitHubUpstream() override;

    [[nodiscard]] Result<UpstreamAnswer> fetch(const UpstreamRequest& request) override;
    [[nodiscard]] Result<StreamedAnswer> open(const UpstreamRequest& request) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Reads the credential file: its first line, trimmed. An empty file is an error, so a server
// started with a broken secret says so instead of spending its anonymous rate limit.
[[nodiscard]] Result<std::string> read_token_file(const std::string& path);

}  // namespace corvane::relay
