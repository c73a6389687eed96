/*
 * Builds JSON shaped like GitHub's release and file-contents answers for the test server,
 * deterministically from the specs it is given. release_listing_json calls release_json per
 * release, and that calls asset_json per asset. Each uses the shared uploader object, path
 * escaping and ids hashed from repository, tag and asset name, so the same specs give the same
 * ids, addresses and download counts. contents_json wraps file bytes as padded, line-wrapped
 * base64 under a hashed blob name. realistic_releases makes a newest-first list of specs with
 * distinct tags to feed these builders.
 */
#include "support/github_shapes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "support/sha256.h"
#include "support/test_server.h"

namespace corvane::test {
namespace {

// Runs a 64-bit FNV-1a pass over each part in turn, then mixes in a 0xff separator after every
// part.
std::uint64_t fnv1a(std::initializer_list<std::string_view> parts) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::string_view part : parts) {
        for (unsigned char c : part) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        h ^= 0xff;  // keeps ("ab","c") apart from ("a","bc")
        h *= 0x100000001b3ull;
    }
    return h;
}

// Stretches one 64-bit seed into 64 hex digits: four linear congruential steps, each printed as 16
// zero-padded lowercase digits.
std::string hex64(std::uint64_t seed) {
    std::string out;
    for (int round = 0; round < 4; ++round) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        char piece[17];
        std::snprintf(piece, sizeof piece, "%016llx", static_cast<unsigned long long>(seed));
        out += piece;
    }
    return out;
}

// The SHA-256 of the bytes served for the asset, as the service publishes it.
std::string published_sha256(const AssetSpec& asset) {
    // Content given inline is hashed directly. Otherwise the generated bytes are hashed in 1 MiB
    // pieces, the last one shorter: 2.5 MiB hashes as 1, 1 and 0.5 MiB. A size of 0 adds nothing.
    if (asset.content) return Sha256::of(*asset.content);
    Sha256 hash;
    constexpr std::uint64_t piece = 1 << 20;
    for (std::uint64_t offset = 0; offset < asset.size; offset += piece)
        hash.add(generated_bytes(offset, static_cast<std::size_t>(std::min(piece, asset.size - offset))));
    return hash.hex_digest();
}

// The account that publishes releases from the service's CI, as its answers show it.
nlohmann::ordered_json publisher_json(const GitHubRoots& roots) {
    // The brackets in the login appear as %5B and %5D in its API address.
    const std::string login = "github-actions[bot]";
    const std::string api = roots.api + "/users/github-actions%5Bbot%5D";
    nlohmann::ordered_json user;
    user["login"] = login;
    user["id"] = 41898282;
    user["node_id"] = "MDM6Qm90NDE4OTgyODI=";
    user["avatar_url"] = "https://avatars.githubusercontent.com/in/15368?v=4";
    user["gravatar_id"] = "";
    user["url"] = api;
    user["html_url"] = roots.web + "/apps/github-actions";
    user["followers_url"] = api + "/followers";
    user["following_url"] = api + "/following{/other_user}";
    user["gists_url"] = api + "/gists{/gist_id}";
    user["starred_url"] = api + "/starred{/owner}{/repo}";
    user["subscriptions_url"] = api + "/subscriptions";
    user["organizations_url"] = api + "/orgs";
    user["repos_url"] = api + "/repos";
    user["events_url"] = api + "/events{/privacy}";
    user["received_events_url"] = api + "/received_events";
    user["type"] = "Bot";
    user["user_view_type"] = "public";
    user["site_admin"] = false;
    return user;
}

// Matches by suffix, in table order and case-sensitively. Example: "a.tar.gz" gets
// application/gzip, while "A.DMG" and names with no listed suffix fall back to
// application/octet-stream.
std::string content_type_for(std::string_view name) {
    static const std::array<std::pair<std::string_view, std::string_view>, 8> by_extension{{
        {".zip", "application/zip"},
        {".dmg", "application/x-apple-diskimage"},
        {".pkg", "application/x-newton-compatible-pkg"},
        {".json", "application/json"},
        {".gz", "application/gzip"},
        {".exe", "application/x-msdownload"},
        {".msi", "application/x-msi"},
        {".txt", "text/plain"},
    }};
    for (const auto& [extension, type] : by_extension) {
        if (name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

// Keeps letters, digits, "-._~" and '/', and writes any other byte as %XX in uppercase hex.
// Example: "v1.0+beta" becomes "v1.0%2Bbeta".
std::string path_escape(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

std::uint64_t release_id(std::string_view repo, std::string_view tag) {
    // Maps the hash into 100000000..999999999, so every id has nine digits. The "release" and
    // "asset" prefixes keep release and asset ids apart for the same names.
    return 100'000'000 + fnv1a({"release", repo, tag}) % 900'000'000;
}

std::uint64_t asset_id(std::string_view repo, std::string_view tag, std::string_view asset_name) {
    return 100'000'000 + fnv1a({"asset", repo, tag, asset_name}) % 900'000'000;
}

// Standard padded base64, unlike the unpadded base64url used elsewhere. The loop takes whole
// triples and the tail handles 1 or 2 leftover bytes. Example "f": n = 0x66 << 16 gives table[25]
// 'Z' and table[32] 'g', then "==", so "Zg==".
std::string base64_encode(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

nlohmann::ordered_json asset_json(const AssetSpec& asset, std::string_view repo, std::string_view tag,
                                  const GitHubRoots& roots) {
    const std::uint64_t id = asset_id(repo, tag, asset.name);
    const std::string repo_api = roots.api + "/repos/" + std::string(repo);
    nlohmann::ordered_json a;
    a["url"] = repo_api + "/releases/assets/" + std::to_string(id);
    a["id"] = id;
    // The nine-digit decimal id is 9 bytes, which encode to exactly 12 characters with no padding,
    // so substr(0, 12) keeps all of it.
    a["node_id"] = "RA_kwDOL" + base64_encode(std::to_string(id)).substr(0, 12);
    a["name"] = asset.name;
    a["label"] = nullptr;
    a["uploader"] = publisher_json(roots);
    a["content_type"] = asset.content_type.empty() ? content_type_for(asset.name) : asset.content_type;
    a["state"] = "uploaded";
    a["size"] = asset.byte_size();
    // A digest left unset is computed from the asset's bytes, an empty one becomes JSON null, and
    // any other string is copied exactly.
    if (!asset.digest) {
        a["digest"] = "sha256:" + published_sha256(asset);
    } else if (asset.digest->empty()) {
        a["digest"] = nullptr;
    } else {
        a["digest"] = *asset.digest;
    }
    // Derived from the id, so it is stable between runs and lies in 0..4999.
    a["download_count"] = id % 5000;
    a["created_at"] = "2025-03-14T09:21:07Z";
    a["updated_at"] = "2025-03-14T09:21:09Z";
    a["browser_download_url"] = roots.web + "/" + std::string(repo) + "/releases/download/" +
                                path_escape(tag) + "/" + path_escape(asset.name);
    return a;
}

nlohmann::ordered_json release_json(const ReleaseSpec& release, std::string_view repo, const GitHubRoots& roots) {
    const std::uint64_t id = release_id(repo, release.tag);
    const std::string repo_api = roots.api + "/repos/" + std::string(repo);
    const std::string self = repo_api + "/releases/" + std::to_string(id);
    // An unset optional becomes JSON null, while an empty string stays "".
    auto text_or_null = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };

    nlohmann::ordered_json r;
    r["url"] = self;
    r["assets_url"] = self + "/assets";
    r["upload_url"] = roots.uploads + "/repos/" + std::string(repo) + "/releases/" + std::to_string(id) +
                      "/assets{?name,label}";
    r["html_url"] = roots.web + "/" + std::string(repo) + "/releases/tag/" + path_escape(release.tag);
    r["id"] = id;
    r["author"] = publisher_json(roots);
    r["node_id"] = "RE_kwDOL" + base64_encode(std::to_string(id)).substr(0, 12);
    r["tag_name"] = release.tag;
    r["target_commitish"] = "main";
    r["name"] = text_or_null(release.name);
    r["draft"] = release.draft;
    r["immutable"] = false;
    r["prerelease"] = release.prerelease;
    r["created_at"] = release.published_at;
    r["updated_at"] = release.published_at;
    // Drafts have no publish time, though created_at and updated_at still take published_at.
    r["published_at"] = release.draft ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(release.published_at);
    r["assets"] = nlohmann::ordered_json::array();
    for (const AssetSpec& asset : release.assets) r["assets"].push_back(asset_json(asset, repo, release.tag, roots));
    r["tarball_url"] = repo_api + "/tarball/" + path_escape(release.tag);
    r["zipball_url"] = repo_api + "/zipball/" + path_escape(release.tag);
    r["body"] = text_or_null(release.body);
    nlohmann::ordered_json reactions;
    reactions["url"] = self + "/reactions";
    // The total equals the three reactions set to 1 below.
    reactions["total_count"] = 3;
    reactions["+1"] = 1;
    reactions["-1"] = 0;
    reactions["laugh"] = 0;
    reactions["hooray"] = 1;
    reactions["confused"] = 0;
    reactions["heart"] = 1;
    reactions["rocket"] = 0;
    reactions["eyes"] = 0;
    r["reactions"] = reactions;
    return r;
}

nlohmann::ordered_json release_listing_json(const std::vector<ReleaseSpec>& releases, std::string_view repo,
                                            const GitHubRoots& roots) {
    nlohmann::ordered_json listing = nlohmann::ordered_json::array();
    for (const ReleaseSpec& release : releases) listing.push_back(release_json(release, repo, roots));
    return listing;
}

nlohmann::ordered_json contents_json(std::string_view repo, std::string_view ref, std::string_view path,
                                     std::string_view content, const GitHubRoots& roots) {
    // Keeps 40 of the 64 hex digits, the length of a git object name, and hashes the content too
    // so changed bytes get a new name.
    const std::string sha = hex64(fnv1a({repo, ref, path, content})).substr(0, 40);
    const std::string self = roots.api + "/repos/" + std::string(repo) + "/contents/" + path_escape(path) +
                             "?ref=" + std::string(ref);
    const std::string html = roots.web + "/" + std::string(repo) + "/blob/" + std::string(ref) + "/" + path_escape(path);
    const std::string git = roots.api + "/repos/" + std::string(repo) + "/git/blobs/" + sha;
    // The service wraps its base64 text every 60 characters.
    std::string wrapped;
    const std::string encoded = base64_encode(content);
    // Every line, the last included, ends in "\n". Empty content leaves the text empty.
    for (std::size_t i = 0; i < encoded.size(); i += 60) wrapped += encoded.substr(i, 60) + "\n";

    nlohmann::ordered_json c;
    const std::size_t slash = path.rfind('/');
    // The name is the part after the last '/', or the whole path when there is none.
    c["name"] = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    c["path"] = std::string(path);
    c["sha"] = sha;
    c["size"] = content.size();
    c["url"] = self;
    c["html_url"] = html;
    c["git_url"] = git;
    c["download_url"] = "https://raw.githubusercontent.com/" + std::string(repo) + "/" + std::string(ref) + "/" +
                        path_escape(path);
    c["type"] = "file";
    c["content"] = wrapped;
    c["encoding"] = "base64";
    c["_links"] = {{"self", self}, {"git", git}, {"html", html}};
    return c;
}

std::vector<ReleaseSpec> realistic_releases(std::size_t count) {
    std::vector<ReleaseSpec> releases;
    releases.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Newest first: version numbers and dates fall as the index grows.
        const std::size_t n = count - i;
        // n = 20a + 5b + c with b = (n / 5) % 4 and c = n % 5 splits every n one way, so tags
        // never repeat. Example: n = 27 gives "1.1.2".
        const std::string version = std::to_string(n / 20) + "." + std::to_string((n / 5) % 4) + "." + std::to_string(n % 5);
        ReleaseSpec r;
        r.tag = "v" + version;
        r.name = "Corvane Grade " + version;
        // Every seventeenth n (17, 34, ...) is a prerelease.
        r.prerelease = n % 17 == 0;
        char date[64];
        // Every field stays valid: the month 1 + (n / 3) % 12 is 1..12, the day 1 + 7n % 28 is
        // 1..28 (fine in any month), the hour is n % 24, and minutes and seconds are below 60. The
        // year part 20 + n / 36 falls with n.
        std::snprintf(date, sizeof date, "20%02zu-%02zu-%02zuT%02zu:%02zu:%02zuZ", 20 + n / 36, 1 + (n / 3) % 12,
                      1 + (n * 7) % 28, n % 24, (n * 13) % 60, (n * 29) % 60);
        r.published_at = date;
        r.body = "## What's new in " + version +
                 "\n\n- Faster scopes on large timelines and a steadier playback clock when proxies are "
                 "switched mid-session.\n- The colour page remembers the last node graph per clip.\n"
                 "- Fixed a crash when a LUT folder held a broken symbolic link.\n\n## Install\n\n"
                 "Download the disk image for your Mac, open it and drag the app to Applications. "
                 "Resolve plug-ins are installed by the launcher.\n\n**Full changelog**: "
                 "https://github.com/Corvane/grade/compare/v" + version + "...v" + version + "\r\n";
        // Sizes grow with n: for n = 27 the disk image is 48,000,000 + 27 * 1013 = 48,027,351
        // bytes.
        r.assets = {
            {.name = "Corvane-Grade-" + version + "-mac-universal.dmg", .size = 48'000'000 + n * 1013},
            {.name = "Corvane-Grade-" + version + "-win-x64.zip", .size = 41'000'000 + n * 997},
        };
        releases.push_back(std::move(r));
    }
    return releases;
}

}  // namespace corvane::test
