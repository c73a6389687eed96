// The only requests the relay forwards: the four shapes of GitHub REST path the launcher sends.
// Anything else below "/gh" is refused, so the relay never becomes an open proxy that spends
// the server's credential on someone else's behalf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::relay {

enum class RelayShape {
    release_list,    // /repos/{o}/{r}/releases?per_page=N
    latest_release,  // /repos/{o}/{r}/releases/latest
    contents,        // /repos/{o}/{r}/contents/{path}?ref={ref}
    asset,           // /repos/{o}/{r}/releases/assets/{id}
};

struct RelayPath {
    RelayShape shape = RelayShape::release_list;
    std::string owner;
    std::string repo;
    std::string file_path;          // contents: the decoded path, segments joined by "/"
    std::string ref;                // contents: the decoded ref
    unsigned per_page = 30;         // release_list: GitHub's default when none is asked
    std::uint64_t asset_id = 0;     // asset

    // "owner/repo" as written.
    std::string repository() const { return owner + "/" + repo; }
    // The path and query sent upstream, rebuilt from the decoded parts so that what was checked
    // is exactly what is asked for.
    std::string upstream_target() const;
};

// Reads a request target below "/gh" ("/repos/o/r/releases?per_page=100"), percent-decoding each
// path segment and query value before checking it. Nothing: not one of the four shapes.
std::optional<RelayPath> parse_relay_target(std::string_view target);

// GitHub's rules for account and repository names.
bool valid_owner_name(std::string_view name);
bool valid_repo_name(std::string_view name);

// Percent-encodes everything but RFC 3986's unreserved characters (and "/" when `keep_slash`).
std::string percent_encode(std::string_view text, bool keep_slash = false);

}  // namespace corvane::relay
