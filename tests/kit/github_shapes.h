// Release listings shaped exactly like the code-hosting service's REST answers, built from a
// short description so a test can script a repository's releases in a line or two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::kit {

// One downloadable file of a release. The bytes served for it are `content` when set, else
// `size` bytes of the generated pattern (`generated_byte`), never held in memory.
struct AssetSpec {
    std::string name{};
    std::uint64_t size = 0;
    std::optional<std::string> content{};// when set, `size` is taken from it
    std::string content_type{};          // "" = chosen from the name's extension
    // Published as the asset's "digest"; absent: "sha256:" and the SHA-256 of the bytes
    // served; "": null, as the service gives for files uploaded before it kept digests.
    std::optional<std::string> digest{};

    std::uint64_t byte_size() const { return content ? content->size() : size; }
};

// One release. `name` and `body` absent are sent as JSON null, as the service does.
struct ReleaseSpec {
    std::string tag{};
    std::optional<std::string> name{};
    std::optional<std::string> body{};
    bool draft = false;
    bool prerelease = false;
    std::vector<AssetSpec> assets{};
    std::string published_at = "2025-03-14T09:26:53Z";  // drafts are sent with null
};

// The service's public addresses that appear inside its answers. Tests that need a download to
// reach a loopback server point `web` at it (browser_download_url then lands there).
struct GitHubRoots {
    std::string api = "https://api.github.com";
    std::string web = "https://github.com";
    std::string uploads = "https://uploads.github.com";
};

// Stable ids: the same repository, tag and asset name always give the same number.
std::uint64_t release_id(std::string_view repo, std::string_view tag);
std::uint64_t asset_id(std::string_view repo, std::string_view tag, std::string_view asset_name);

// One release or a listing as the service sends it: every key it sends for a release and an asset
// (url, assets_url, upload_url, html_url, id, author, node_id, tag_name, target_commitish, name,
// draft, prerelease, created_at, published_at, assets[...], tarball_url, zipball_url, body,
// reactions, ...), in the service's key order.
nlohmann::ordered_json release_json(const ReleaseSpec& release, std::string_view repo,
                                    const GitHubRoots& roots = {});
nlohmann::ordered_json asset_json(const AssetSpec& asset, std::string_view repo, std::string_view tag,
                                  const GitHubRoots& roots = {});
nlohmann::ordered_json release_listing_json(const std::vector<ReleaseSpec>& releases, std::string_view repo,
                                            const GitHubRoots& roots = {});

// The answer of the contents path for a file when asked without the raw media type: a JSON object
// with the file's bytes in base64, as the service sends it.
nlohmann::ordered_json contents_json(std::string_view repo, std::string_view ref, std::string_view path,
                                     std::string_view content, const GitHubRoots& roots = {});

// A realistic release history for benchmarks: `count` releases, newest first, tags "v{n}.{m}.{p}",
// multi-paragraph notes and four assets each (about 5 KB of JSON per release, ~500 KB for 100).
std::vector<ReleaseSpec> realistic_releases(std::size_t count = 100);

std::string base64_encode(std::string_view bytes);

}  // namespace corvane::kit
