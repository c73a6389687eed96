// A release store: a folder a person can write by hand that answers like GitHub's REST interface.
//
//   DIR/{owner}/{repo}/releases.json        GitHub's release listing, newest first, whose assets
//                                           name files lying beside it ({"name": "Tool-1.0.zip"})
//   DIR/{owner}/{repo}/{asset files}
//   DIR/{owner}/{repo}/contents/{ref}/{path}  the repository's files at that ref
//
// The store fills in what GitHub computes: ids (stable, from the repository, tag and name) where
// none is written, each asset's `url`, `browser_download_url`, `size` and `digest`
// ("sha256:<hex>"). Answers carry an ETag and honour If-None-Match, as GitHub's do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "relay/upstream.h"

namespace corvane::relay {

class ReleaseStore final : public Upstream {
public:
    explicit ReleaseStore(std::filesystem::path root);

    [[nodiscard]] Result<UpstreamAnswer> fetch(const UpstreamRequest& request) override;
    [[nodiscard]] Result<StreamedAnswer> open(const UpstreamRequest& request) override;

private:
    struct Digest {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified{};
        std::string text;
    };
    std::string digest_of(const std::filesystem::path& file, std::uintmax_t size);

    std::filesystem::path root_;
    std::mutex digests_mutex_;
    std::map<std::filesystem::path, Digest> digests_;  // hashing a large asset once is enough
};

// The id the store gives an asset or release that has none: stable across restarts and edits
// of other entries, and within the range a JSON number holds exactly.
std::uint64_t store_id(std::string_view repository, std::string_view tag, std::string_view name);

}  // namespace corvane::relay
