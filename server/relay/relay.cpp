/*
 * Answers a relay call in stages. `check` parses the target and resolves it against the current
 * catalog into the upstream target, media type and cache key. `answer_at_once` serves refusals and
 * fresh kept answers without blocking. `answer` goes through the cache, or, for asset bytes, first
 * fetches the asset's JSON description, derives its release tag and owner, asks for the viewer
 * only when that owner is not open, then opens a stream. Kept answers travel as shared pointers,
 * and a conditional request matching a kept 200's ETag gets 304.
 */
#include "relay/relay.h"

#include <nlohmann/json.hpp>

#include "relay/relay_path.h"

namespace corvane::relay {
namespace {

constexpr std::string_view kUnreachable = "Couldn't reach GitHub";

// The one media type asked upstream for a shape: the client's Accept chooses among those the
// launcher uses, and nothing else of it goes upstream.
std::string_view media_for(const RelayPath& path, std::string_view accept) {
    // A substring match on Accept, so an Accept that lists several types still picks bytes. Bytes
    // are only for assets and raw only for contents; any other combination falls back to JSON.
    if (path.shape == RelayShape::asset && accept.find(kBytesMedia) != std::string_view::npos) return kBytesMedia;
    if (path.shape == RelayShape::contents && accept.find("application/vnd.github.raw") != std::string_view::npos)
        return kRawMedia;
    return kJsonMedia;
}

// Decodes %XX escapes in a tag, copying any other byte as is ('+' included). For example,
// "v1.0%2Bbeta" gives "v1.0+beta".
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape without two characters after it, such as "%4" at the end, gives nothing.
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        for (char c : text.substr(i + 1, 2)) {
            value *= 16;
            if (c >= '0' && c <= '9') value += c - '0';
            else if (c >= 'a' && c <= 'f') value += c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value += c - 'A' + 10;
            else return std::nullopt;
        }
        // Two hex digits make at most 255, so the cast keeps the byte.
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

RelayAnswer passed_on(ResponseCache::Answer upstream) {
    // The status is read first because `upstream` is moved into `passed` in the next line.
    const int status = upstream->status;
    return {.status = status, .passed = std::move(upstream)};
}

// The head of a streamed answer (its body follows from the stream).
RelayAnswer head_of(UpstreamAnswer&& upstream) {
    // Headers are filtered here once, whereas a passed answer has its headers filtered as they are
    // sent.
    RelayAnswer answer{.status = upstream.status};
    for (auto& h : upstream.headers)
        if (passes_to_client(h.name)) answer.headers.push_back(std::move(h));
    answer.body = std::move(upstream.body);
    return answer;
}

// May the viewer have the bytes of a release that `owner` holds?
std::optional<RelayAnswer> refusal(const ReleaseOwner& owner, const Relay::ViewerLookup& lookup) {
    // Open releases need no viewer, so the accounts are not read at all.
    if (owner.kind == ReleaseOwner::anyone) return std::nullopt;
    auto found = lookup();
    // Failing to read the accounts is a 503, not a refusal, so the client is told to retry.
    if (!found) return error_answer(503, "Couldn't check your access right now. Try again in a few minutes.");
    const Viewer& viewer = *found;
    if (!viewer.signed_in) return error_answer(401, "Sign in to download");
    // Admins and viewers with every app pass for any release that is not open.
    if (viewer.admin || viewer.all) return std::nullopt;
    if (owner.kind == ReleaseOwner::app) {
        if (viewer.apps.contains(owner.app_id)) return std::nullopt;
        // A grant under an earlier id of the app still counts.
        for (const auto& former : owner.former_ids)
            if (viewer.apps.contains(former)) return std::nullopt;
    }
    // Also reached for any owner kind other than anyone or app, whatever the viewer holds.
    return error_answer(403, "No access to this app");
}

}  // namespace

// For example, error_answer(404, "Not found") gives the body {"error":"Not found"}.
RelayAnswer error_answer(int status, std::string_view message) {
    return {.status = status,
            .headers = {{"Content-Type", "application/json; charset=utf-8"}},
            .body = nlohmann::json{{"error", message}}.dump()};
}

std::optional<std::string> asset_tag(std::string_view asset_json) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
    // object, so the result is nothing.
    auto asset = nlohmann::json::parse(asset_json, nullptr, false);
    if (!asset.is_object() || !asset.contains("browser_download_url") || !asset["browser_download_url"].is_string())
        return std::nullopt;
    const std::string url = asset["browser_download_url"];
    constexpr std::string_view marker = "/releases/download/";
    const auto at = url.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // For ".../releases/download/v2.1/app.zip", the tag runs from after the marker to the next
    // '/', giving "v2.1".
    const auto start = at + marker.size();
    const auto end = url.find('/', start);
    if (end == std::string::npos) return std::nullopt;
    return percent_decoded(std::string_view(url).substr(start, end - start));
}

Relay::Relay(Upstream& upstream, ResponseCache& cache, const CatalogWatch& catalog)
    : upstream_(upstream), cache_(cache), catalog_(catalog) {}

Result<ResponseCache::Answer> Relay::cached(const UpstreamRequest& request) {
    // The key is the target and Accept joined by a newline, the same form `check` builds, so
    // `answer_at_once` finds what `answer` kept. A refetch carries the kept ETag, when there is
    // one, as If-None-Match.
    return cache_.get(request.target + "\n" + request.accept, [&](const std::optional<std::string>& etag) {
        UpstreamRequest conditional = request;
        conditional.if_none_match = etag;
        return upstream_.fetch(conditional);
    });
}

Result<UpstreamAnswer> Relay::fetch_cached(const UpstreamRequest& request) {
    auto answer = cached(request);
    if (!answer) return fail(std::move(answer.error()));
    // Copies the shared answer into a value the caller owns.
    return **answer;
}

struct Relay::Checked {
    RelayPath path;
    std::shared_ptr<const LoadedSuite> suite;
    std::string target;      // asked upstream
    std::string_view media;  // asked upstream
    std::string key;         // of the kept answer
};

std::variant<Relay::Checked, RelayAnswer> Relay::check(const RelayCall& call) {
    auto path = parse_relay_target(call.target);
    if (!path) return error_answer(404, "Not found");
    auto suite = catalog_.current();
    // Contents need the repository named for documents, and every other shape needs it named for
    // releases. An unnamed repository gets the same 404 as a bad path.
    const bool named = path->shape == RelayShape::contents ? suite->apps.has_documents(path->repository())
                                                           : suite->apps.has_releases(path->repository());
    if (!named) return error_answer(404, "Not found");
    // The target and key follow the catalog's spelling of owner/repo, not the client's, split at
    // the first slash.
    const std::string repository = suite->apps.spelling(path->repository());
    const auto slash = repository.find('/');
    path->owner = repository.substr(0, slash);
    path->repo = repository.substr(slash + 1);
    const std::string_view media = media_for(*path, call.accept);
    std::string target = path->upstream_target();
    std::string key;
    key.reserve(target.size() + 1 + media.size());
    // The key is the target, a newline and the media, sized in one reservation.
    key.append(target).append(1, '\n').append(media);
    return Checked{std::move(*path), std::move(suite), std::move(target), media, std::move(key)};
}

RelayAnswer Relay::from_kept(const RelayCall& call, ResponseCache::Answer kept) {
    // Only a kept 200 whose ETag equals the client's If-None-Match exactly gives 304; any other
    // value gets the full answer.
    if (call.if_none_match && kept->status == 200) {
        const auto etag = kept->header("ETag");
        if (etag && *etag == *call.if_none_match) {
            RelayAnswer unchanged{.status = 304};
            unchanged.headers.push_back({"ETag", std::string(*call.if_none_match)});
            return unchanged;
        }
    }
    return passed_on(std::move(kept));
}

std::optional<RelayAnswer> Relay::answer_at_once(const RelayCall& call) {
    auto checked = check(call);
    if (auto* refused = std::get_if<RelayAnswer>(&checked)) return std::move(*refused);
    const Checked& ok = std::get<Checked>(checked);
    // Asset bytes always need the viewer and the upstream, so they are left to `answer`.
    if (ok.media == kBytesMedia) return std::nullopt;
    auto kept = cache_.fresh(ok.key);
    // Without a fresh kept answer, the call has to go to `answer`.
    if (!kept) return std::nullopt;
    return from_kept(call, std::move(*kept));
}

RelayAnswer Relay::answer(const RelayCall& call, const ViewerLookup& viewer) {
    auto checked = check(call);
    if (auto* refused = std::get_if<RelayAnswer>(&checked)) return std::move(*refused);
    const Checked& ok = std::get<Checked>(checked);
    const std::string& target = ok.target;
    if (ok.media != kBytesMedia) {
        // JSON and raw answers are open, so they go through the cache with no access check.
        auto kept = cached({.target = target, .accept = std::string(ok.media)});
        if (!kept) return error_answer(502, kUnreachable);
        return from_kept(call, std::move(*kept));
    }

    // Asset bytes: whose they are follows from the release the asset belongs to.
    auto described = cached({.target = target, .accept = std::string(kJsonMedia)});
    if (!described) return error_answer(502, kUnreachable);
    // A description that is not 200, such as a 404, is passed on before any access check.
    if ((*described)->status != 200) return passed_on(std::move(*described));
    auto tag = asset_tag((*described)->body);
    // A description without a readable tag gets a default ReleaseOwner.
    const ReleaseOwner owner = tag ? ok.suite->apps.owner_of(ok.path.repository(), *tag) : ReleaseOwner{};
    if (auto refused = refusal(owner, viewer)) return std::move(*refused);

    std::optional<std::string> range;
    // Range is passed upstream so that a partial download can resume.
    if (call.range) range.emplace(*call.range);
    auto opened = upstream_.open({.target = target, .accept = std::string(ok.media), .range = std::move(range)});
    // Asset bytes are never kept; each call opens its own stream.
    if (!opened) return error_answer(502, kUnreachable);
    RelayAnswer answer = head_of(std::move(opened->head));
    answer.stream = std::move(opened->body);
    // Stays unset when the upstream gave no length.
    answer.length = opened->length;
    return answer;
}

}  // namespace corvane::relay
