/*
 * Serves GitHub-shaped answers from a folder tree instead of the network. root/owner/repo holds
 * releases.json, the asset files beside it and a contents/<ref>/ tree. fetch parses the target
 * with parse_relay_target and rebuilds the release list on each call through read_releases, which
 * fills in ids, URLs, sizes and sha256 digests; its answers carry a content-hash ETag or become
 * 304. open serves asset bytes through FileStream and honours a single byte range. File digests
 * are kept keyed by size and modification time under a mutex, so concurrent calls can share them.
 */
#include "relay/release_store.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "relay/relay_path.h"
#include "support/sha256.h"

namespace corvane::relay {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

constexpr std::string_view kApiRoot = "https://api.github.com";
constexpr std::string_view kWebRoot = "https://github.com";
// Each open stream holds one buffer of this size, and each digest computation uses another.
constexpr std::size_t kPieceSize = 256 * 1024;

// Every miss gets this same status and body, so a missing repository, release, file or asset all
// look alike to the client.
UpstreamAnswer not_found() {
    return {404, {{"Content-Type", "application/json; charset=utf-8"}},
            R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest"})"};
}

// Takes the first 32 hex digits of the body's SHA-256, quoted. The same body always gives the same
// tag, so a client's If-None-Match keeps matching until the data changes.
std::string etag_of(std::string_view body) { return "\"" + Sha256::of(body).substr(0, 32) + "\""; }

// A 200 answer, or 304 when the client already holds this body.
UpstreamAnswer answer(std::string body, std::string content_type, const UpstreamRequest& request) {
    std::string etag = etag_of(body);
    // Compared as exact text, so a weak tag or a list of tags never matches, and the full body is
    // sent.
    if (request.if_none_match && *request.if_none_match == etag) return {304, {{"ETag", etag}}, ""};
    return {200, {{"Content-Type", std::move(content_type)}, {"ETag", std::move(etag)}}, std::move(body)};
}

[[nodiscard]] Result<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Fails when the file cannot be opened and when reading breaks partway; an empty file gives an
    // empty string.
    if (!in) return fail("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("cannot read " + file.string());
    return text.str();
}

// Keeps an asset name to a single entry inside the repository folder: no separator, no self or
// parent reference, no NUL.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The file's bytes are read on the reader's own thread, as a web server serves static files: a
// piece comes from the page cache in a few microseconds, far less than handing it over from
// another thread would cost.
class FileStream final : public ByteStream {
public:
    // Takes ownership of `file`, which is already positioned at the first byte to send;
    // `remaining` counts the bytes to send from there.
    FileStream(std::FILE* file, std::uint64_t remaining) : file_(file), remaining_(remaining) {}
    ~FileStream() override { std::fclose(file_); }
    // Never returns nothing, so a caller never waits. Each call reads the next piece, signals the
    // end with an empty piece once remaining_ is zero, or fails when the file yields no bytes
    // before that, as when it shrank after its size was read. The view points into buffer_ and
    // stays good until the next take.
    [[nodiscard]] std::optional<Piece> take() override {
        if (remaining_ == 0) return Piece(std::optional<std::string_view>());
        // Allocated on the first take, so a stream dropped unread never allocates.
        if (buffer_.empty()) buffer_.resize(kPieceSize);
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        const std::size_t got = std::fread(buffer_.data(), 1, wanted, file_);
        if (got == 0) return Piece(fail("the asset file ended early"));
        remaining_ -= got;
        return Piece(std::optional<std::string_view>(std::string_view(buffer_.data(), got)));
    }
    // Data is always at hand, so the callback runs at once. release has nothing to hand back
    // because the next take reads into the same buffer.
    void when_ready(std::function<void()> ready) override { ready(); }
    void release() override {}

private:
    std::FILE* file_;
    std::uint64_t remaining_;
    std::string buffer_;  // one piece, read again into for the next
};

// Inclusive byte positions, as in a Content-Range header.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" within `size`. Nothing for a header this
// store does not serve ranges for (several ranges, other units): the whole file then, as RFC 9110
// allows. `unsatisfiable` for a range that starts past the end.
std::optional<ByteRange> requested_range(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
    // Cleared first so the caller can read it after every return.
    unsatisfiable = false;
    if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos) return std::nullopt;
    header.remove_prefix(6);
    const auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    const auto from = header.substr(0, dash);
    const auto to = header.substr(dash + 1);
    // Suffix form "bytes=-n" asks for the last n bytes. With size 1000, "-200" gives 800-999 and
    // "-5000" is clamped to 0-999. "-0", or any suffix on an empty file, has no bytes to give and
    // is unsatisfiable.
    if (from.empty()) {
        auto suffix = number(to);
        if (!suffix) return std::nullopt;
        if (*suffix == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    auto first = number(from);
    if (!first) return std::nullopt;
    // An open end runs to the last byte, and an end past it is clamped, so "bytes=0-5000" on 1000
    // bytes gives 0-999. An end before the start makes the header unusable, and the whole file is
    // sent.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        auto given = number(to);
        if (!given || *given < *first) return std::nullopt;
        last = std::min(*given, last);
    }
    // Checked after the end is settled: "bytes=1000-" on 1000 bytes, or any start on an empty
    // file, is unsatisfiable.
    if (*first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{*first, last};
}

struct RepoFolder {
    fs::path path;
    std::string repository;  // "owner/repo"
};

// The repository's releases with everything GitHub would add filled in.
[[nodiscard]] Result<ordered> read_releases(const RepoFolder& repo,
                                            const std::function<std::string(const fs::path&, std::uintmax_t)>& digest) {
    // A repository folder without releases.json simply has no releases; that is not an error.
    const fs::path file = repo.path / "releases.json";
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return ordered::array();
    auto text = read_whole(file);
    if (!text) return fail(std::move(text.error()));
    // Parsed without exceptions. Malformed text comes back discarded and fails the whole request.
    ordered releases = ordered::parse(*text, nullptr, false);
    if (releases.is_discarded() || !releases.is_array())
        return fail(file.string() + " is not a JSON array of releases");
    for (auto& release : releases) {
        if (!release.is_object() || !release.contains("tag_name") || !release["tag_name"].is_string())
            return fail(file.string() + " has a release without a tag_name");
        const std::string tag = release["tag_name"];
        // A missing or non-unsigned id is derived from repository and tag, so it stays the same
        // across calls while those do.
        if (!release.contains("id") || !release["id"].is_number_unsigned())
            release["id"] = store_id(repo.repository, tag, "");
        ordered kept = ordered::array();
        // value() yields a copy of the asset list. Only assets that pass the checks below are
        // moved into `kept`, which then replaces the list, so an asset whose file is missing
        // vanishes from every answer.
        for (auto& asset : release.value("assets", ordered::array())) {
            if (!asset.is_object() || !asset.contains("name") || !asset["name"].is_string()) continue;
            const std::string name = asset["name"];
            const fs::path bytes = repo.path / name;
            // A name that would leave the folder, or a file that is not there, is no asset.
            if (!plain_file_name(name) || !fs::is_regular_file(bytes, error)) continue;
            // Size, URLs and digest always come from the file on disk and override whatever
            // releases.json says.
            const std::uintmax_t size = fs::file_size(bytes, error);
            if (error) continue;
            if (!asset.contains("id") || !asset["id"].is_number_unsigned()) asset["id"] = store_id(repo.repository, tag, name);
            const std::uint64_t id = asset["id"];
            asset["url"] = std::string(kApiRoot) + "/repos/" + repo.repository + "/releases/assets/" + std::to_string(id);
            asset["browser_download_url"] = std::string(kWebRoot) + "/" + repo.repository + "/releases/download/" +
                                            percent_encode(tag) + "/" + percent_encode(name);
            asset["size"] = size;
            // Both callers pass digest_of, which reuses a hash while the file's size and
            // modification time are unchanged.
            asset["digest"] = "sha256:" + digest(bytes, size);
            if (!asset.contains("content_type")) asset["content_type"] = "application/octet-stream";
            if (!asset.contains("state")) asset["state"] = "uploaded";
            kept.push_back(std::move(asset));
        }
        release["assets"] = std::move(kept);
        if (!release.contains("draft")) release["draft"] = false;
        if (!release.contains("prerelease")) release["prerelease"] = false;
    }
    return releases;
}

struct FoundAsset {
    ordered json;
    fs::path file;
};

// Scans every release's assets in file order; with duplicate ids the first wins. The path built
// from the name stays inside the folder because read_releases kept only plain names.
std::optional<FoundAsset> find_asset(const ordered& releases, const RepoFolder& repo, std::uint64_t id) {
    for (const auto& release : releases)
        for (const auto& asset : release["assets"])
            if (asset["id"] == id) return FoundAsset{asset, repo.path / asset["name"].get<std::string>()};
    return std::nullopt;
}

}  // namespace


// Gives a release (empty name) or an asset a stable id from the SHA-256 of repository, tag and
// name joined by NUL, so tag "a" with name "bc" and tag "ab" with name "c" hash differently.
// Thirteen hex digits give 52 bits, and adding 1 keeps the id off zero: ids run from 1 to 2^52.
std::uint64_t store_id(std::string_view repository, std::string_view tag, std::string_view name) {
    std::string key(repository);
    key += '\0';
    key += tag;
    key += '\0';
    key += name;
    const std::string hex = Sha256::of(key).substr(0, 13);  // 52 bits: exact in a double
    std::uint64_t value = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    return value + 1;
}

ReleaseStore::ReleaseStore(std::filesystem::path root) : root_(std::move(root)) {}

// Looks up under the lock, hashes with the lock released so other lookups are not held up, then
// stores the result. Two threads that miss on the same file at once both hash it, and the later
// store wins.
std::string ReleaseStore::digest_of(const fs::path& file, std::uintmax_t size) {
    std::error_code error;
    const auto modified = fs::last_write_time(file, error);
    {
        std::lock_guard lock(digests_mutex_);
        auto known = digests_.find(file);
        if (known != digests_.end() && known->second.size == size && known->second.modified == modified)
            return known->second.text;
    }
    Sha256 hash;
    std::ifstream in(file, std::ios::binary);
    std::string piece(kPieceSize, '\0');
    // The last read comes up short and ends the loop, but gcount still counts the bytes it got, so
    // they are hashed before the loop stops.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        hash.add(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
    }
    std::string text = hash.hex_digest();
    std::lock_guard lock(digests_mutex_);
    digests_[file] = {size, modified, text};
    return text;
}

// Answers the JSON shapes. A target outside the four shapes, or an owner/repo without a folder,
// gets the 404; a broken releases.json is an error rather than a 404.
Result<UpstreamAnswer> ReleaseStore::fetch(const UpstreamRequest& request) {
    auto path = parse_relay_target(request.target);
    if (!path) return not_found();
    const RepoFolder repo{root_ / path->owner / path->repo, path->repository()};
    std::error_code error;
    if (!fs::is_directory(repo.path, error)) return not_found();
    auto digest = [this](const fs::path& file, std::uintmax_t size) { return digest_of(file, size); };
    constexpr std::string_view json_type = "application/json; charset=utf-8";

    switch (path->shape) {
    case RelayShape::release_list: {
        auto releases = read_releases(repo, digest);
        if (!releases) return fail(std::move(releases.error()));
        ordered page = ordered::array();
        for (auto& release : *releases) {
            // Releases go onto the page in file order until per_page are taken; no page number is
            // read, so later releases are never listed.
            if (page.size() == path->per_page) break;
            page.push_back(std::move(release));
        }
        return answer(page.dump(), std::string(json_type), request);
    }
    case RelayShape::latest_release: {
        auto releases = read_releases(repo, digest);
        if (!releases) return fail(std::move(releases.error()));
        // The first release in file order that is neither draft nor prerelease counts as latest;
        // file order, not date, decides.
        for (auto& release : *releases)
            if (!release.value("draft", false) && !release.value("prerelease", false))
                return answer(release.dump(), std::string(json_type), request);
        return not_found();
    }
    case RelayShape::contents: {
        const fs::path file = repo.path / "contents" / path->ref / path->file_path;
        if (!fs::is_regular_file(file, error)) return not_found();
        auto bytes = read_whole(file);
        if (!bytes) return fail(std::move(bytes.error()));
        // An Accept header containing "raw" gets the bytes as plain text; any other gets a JSON
        // object with base64 content.
        if (request.accept.find("raw") != std::string::npos)
            return answer(std::move(*bytes), "text/plain; charset=utf-8", request);
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string base64;
        // Three bytes become four characters, and a short last group is padded with '=': two bytes
        // "Ma" give "TWE=", one byte "M" gives "TQ==".
        for (std::size_t i = 0; i < bytes->size(); i += 3) {
            std::uint32_t group = static_cast<unsigned char>((*bytes)[i]) << 16;
            if (i + 1 < bytes->size()) group |= static_cast<unsigned char>((*bytes)[i + 1]) << 8;
            if (i + 2 < bytes->size()) group |= static_cast<unsigned char>((*bytes)[i + 2]);
            base64 += alphabet[(group >> 18) & 63];
            base64 += alphabet[(group >> 12) & 63];
            base64 += i + 1 < bytes->size() ? alphabet[(group >> 6) & 63] : '=';
            base64 += i + 2 < bytes->size() ? alphabet[group & 63] : '=';
        }
        ordered object = {{"type", "file"},
                          {"encoding", "base64"},
                          {"size", bytes->size()},
                          {"name", file.filename().string()},
                          {"path", path->file_path},
                          {"content", base64}};
        return answer(object.dump(), std::string(json_type), request);
    }
    // Returns only the asset's metadata; its bytes come from open.
    case RelayShape::asset: {
        auto releases = read_releases(repo, digest);
        if (!releases) return fail(std::move(releases.error()));
        auto found = find_asset(*releases, repo, path->asset_id);
        if (!found) return not_found();
        return answer(found->json.dump(), std::string(json_type), request);
    }
    }
    return not_found();
}

// Streams an asset's bytes. A miss comes back as a 404 head with no stream rather than as an
// error, so the caller relays it like any other answer.
Result<StreamedAnswer> ReleaseStore::open(const UpstreamRequest& request) {
    auto path = parse_relay_target(request.target);
    if (!path || path->shape != RelayShape::asset) return StreamedAnswer{not_found(), std::nullopt, nullptr};
    const RepoFolder repo{root_ / path->owner / path->repo, path->repository()};
    auto releases = read_releases(repo, [this](const fs::path& file, std::uintmax_t size) { return digest_of(file, size); });
    if (!releases) return fail(std::move(releases.error()));
    auto found = find_asset(*releases, repo, path->asset_id);
    if (!found) return StreamedAnswer{not_found(), std::nullopt, nullptr};

    const std::uint64_t size = found->json["size"];
    // From here the FILE must be closed on every return path; once handed to FileStream, its
    // destructor closes it.
    std::FILE* file = std::fopen(found->file.c_str(), "rb");
    if (!file) return fail("cannot read " + found->file.string());
    // The ETag takes 32 hex digits after the 7-character "sha256:" prefix, the same form etag_of
    // gives a body. If-None-Match is not consulted here.
    UpstreamAnswer head{200,
                        {{"Content-Type", "application/octet-stream"},
                         {"Accept-Ranges", "bytes"},
                         {"ETag", "\"" + found->json["digest"].get<std::string>().substr(7, 32) + "\""}},
                        ""};
    std::uint64_t first = 0, length = size;
    if (request.range) {
        bool unsatisfiable = false;
        auto range = requested_range(*request.range, size, unsatisfiable);
        // A start past the end gets 416, with the total size in Content-Range and no body.
        if (unsatisfiable) {
            std::fclose(file);
            head.status = 416;
            head.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
            return StreamedAnswer{std::move(head), std::nullopt, nullptr};
        }
        // With size 1000 and "bytes=500-": first 500, length 500, "Content-Range: bytes
        // 500-999/1000". A range header this store does not serve leaves the 200 whole-file
        // answer.
        if (range) {
            first = range->first;
            length = range->last - range->first + 1;
            head.status = 206;
            head.headers.push_back({"Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                         std::to_string(range->last) + "/" + std::to_string(size)});
        }
    }
    // Seeks only for a range that does not start at zero; a failed seek closes the file and fails.
    if (first != 0 && std::fseek(file, static_cast<long>(first), SEEK_SET) != 0) {
        std::fclose(file);
        return fail("cannot read " + found->file.string());
    }
    // The length is what FileStream will send; the route compares it with the bytes written to
    // tell a whole body from a cut one.
    return StreamedAnswer{std::move(head), length, std::make_unique<FileStream>(file, length)};
}

}  // namespace corvane::relay
