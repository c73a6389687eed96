/*
 * Parses a relay target into a RelayPath and rebuilds the upstream target from it. The query and
 * each path segment are percent-decoded and checked, and owner and repo are held to GitHub's name
 * rules. The segment count and kind then select one of four shapes, each with its own allowed
 * query keys; anything else gives nothing. `upstream_target` re-encodes the decoded parts, so what
 * goes upstream is built from checked values rather than the client's text.
 */
#include "relay/relay_path.h"

#include <charconv>
#include <vector>

#include "support/ascii.h"

namespace corvane::relay {
namespace {

// Nothing when an escape is malformed or the result holds a control character (NUL included).
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A '%' without two characters after it is malformed.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Applies to plain and decoded bytes alike, so both "%0A" and a raw tab are refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    parts.reserve(8);  // every path the launcher sends, in one allocation
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // The parts are views into `text`. A trailing separator gives an empty last part: "a/"
        // gives "a" and "".
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A decoded path segment that may stand in a path: not empty, not "." or "..", and no slash
// that arrived encoded (it would change which resource is meant once decoded again upstream).
std::optional<std::string> decode_segment(std::string_view raw) {
    auto decoded = percent_decode(raw);
    // Checked after decoding, so "%2E%2E" is refused as "..".
    if (!decoded || decoded->empty() || *decoded == "." || *decoded == "..") return std::nullopt;
    if (decoded->find('/') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
    return decoded;
}

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
    // Leading zeros are refused ("007" gives nothing, "0" passes). from_chars also refuses signs
    // and overflow.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// A git ref as `git check-ref-format` allows it, "/" included between non-empty parts.
bool valid_ref(std::string_view ref) {
    // For example, "v1.0" and "release/2" pass, while "-x", "a.", "a..b" and "a//b" fail.
    if (ref.empty() || ref.front() == '/' || ref.back() == '/' || ref.front() == '-' || ref.back() == '.') return false;
    if (ref.find("..") != std::string_view::npos || ref.find("//") != std::string_view::npos ||
        ref.find("@{") != std::string_view::npos || ref == "@")
        return false;
    for (char c : ref)
        if (c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\') return false;
    for (auto part : split(ref, '/'))
        if (part.starts_with('.') || part.ends_with(".lock")) return false;
    return true;
}

struct Query {
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> get(std::string_view name) const {
        // The first match is the only one, since parse_query refuses a repeated key.
        for (const auto& [key, value] : params)
            if (key == name) return value;
        return std::nullopt;
    }
};

std::optional<Query> parse_query(std::string_view text) {
    Query query;
    // An empty query is valid and has no parameters.
    if (text.empty()) return query;
    for (auto pair : split(text, '&')) {
        const auto equals = pair.find('=');
        // A pair without '=' is refused ("a&b" gives nothing), while "a=" gives an empty value.
        if (equals == std::string_view::npos) return std::nullopt;
        auto key = percent_decode(pair.substr(0, equals));
        auto value = percent_decode(pair.substr(equals + 1));
        if (!key || !value) return std::nullopt;
        for (const auto& seen : query.params)
            if (seen.first == *key) return std::nullopt;  // two values: which one upstream reads is unclear
        query.params.emplace_back(std::move(*key), std::move(*value));
    }
    return query;
}

bool only_keys(const Query& query, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : query.params) {
        bool known = false;
        for (auto name : allowed) known = known || key == name;
        if (!known) return false;
    }
    return true;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool valid_owner_name(std::string_view name) {
    // 1 to 39 letters, digits or hyphens, with no hyphen at either end.
    if (name.empty() || name.size() > 39 || name.front() == '-' || name.back() == '-') return false;
    for (char c : name)
        if (!alnum(c) && c != '-') return false;
    return true;
}

bool valid_repo_name(std::string_view name) {
    // 1 to 100 letters, digits, '-', '_' or '.', excluding "." and "..".
    if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
    for (char c : name)
        if (!alnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unreserved characters are kept. With `keep_slash` false, a ref's slashes are escaped:
        // "release/1.0" becomes "release%2F1.0".
        if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            // Each other byte becomes two upper-case hex digits; a space gives "%20".
            out += {'%', digits[byte >> 4], digits[byte & 15]};
        }
    }
    return out;
}

std::string RelayPath::upstream_target() const {
    std::string base = "/repos/" + owner + "/" + repo;
    switch (shape) {
    case RelayShape::release_list: return base + "/releases?per_page=" + std::to_string(per_page);
    case RelayShape::latest_release: return base + "/releases/latest";
    case RelayShape::contents:
        return base + "/contents/" + percent_encode(file_path, true) + "?ref=" + percent_encode(ref);
    case RelayShape::asset: return base + "/releases/assets/" + std::to_string(asset_id);
    }
    // Reached only for a `shape` outside the four cases.
    return base;
}

std::optional<RelayPath> parse_relay_target(std::string_view target) {
    const auto question = target.find('?');
    const std::string_view raw_path = target.substr(0, question);
    const std::string_view raw_query = question == std::string_view::npos ? "" : target.substr(question + 1);
    if (!raw_path.starts_with('/')) return std::nullopt;
    auto query = parse_query(raw_query);
    if (!query) return std::nullopt;

    // "/repos/o/r/releases" gives "repos", "o", "r", "releases". A trailing slash yields an empty
    // segment, which decode_segment refuses.
    const auto raw_segments = split(raw_path.substr(1), '/');
    std::vector<std::string> segments;
    segments.reserve(raw_segments.size());
    for (auto raw : raw_segments) {
        auto segment = decode_segment(raw);
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
    }
    if (segments.size() < 4 || segments[0] != "repos") return std::nullopt;

    RelayPath path;
    path.owner = segments[1];
    path.repo = segments[2];
    if (!valid_owner_name(path.owner) || !valid_repo_name(path.repo)) return std::nullopt;
    const std::string& kind = segments[3];
    const std::size_t count = segments.size();

    if (kind == "releases" && count == 4) {
        if (!only_keys(*query, {"per_page"})) return std::nullopt;
        path.shape = RelayShape::release_list;
        if (auto per_page = query->get("per_page")) {
            auto value = parse_number(*per_page, 100);
            // per_page must be from 1 to 100, so "0" and "101" are refused; without it the
            // RelayPath default stays.
            if (!value || *value == 0) return std::nullopt;
            path.per_page = static_cast<unsigned>(*value);
        }
        return path;
    }
    if (kind == "releases" && count == 5 && segments[4] == "latest") {
        if (!query->params.empty()) return std::nullopt;
        path.shape = RelayShape::latest_release;
        return path;
    }
    if (kind == "releases" && count == 6 && segments[4] == "assets") {
        if (!query->params.empty()) return std::nullopt;
        // Any id from 1 up to the largest uint64 is allowed.
        auto id = parse_number(segments[5], UINT64_MAX);
        if (!id || *id == 0) return std::nullopt;
        path.shape = RelayShape::asset;
        path.asset_id = *id;
        return path;
    }
    if (kind == "contents" && count >= 5) {
        if (!only_keys(*query, {"ref"})) return std::nullopt;
        auto ref = query->get("ref");
        // Contents require a ref; without one the path is refused.
        if (!ref || !valid_ref(*ref)) return std::nullopt;
        path.shape = RelayShape::contents;
        path.ref = std::move(*ref);
        // Joins the already decoded segments after "contents":
        // "/repos/o/r/contents/docs/a%20b.md?ref=main" gives the file path "docs/a b.md".
        for (std::size_t i = 4; i < count; ++i) path.file_path += (i > 4 ? "/" : "") + segments[i];
        return path;
    }
    // Any other kind or segment count names no shape.
    return std::nullopt;
}

}  // namespace corvane::relay
