// The release relay: GET "/gh" + one of the four GitHub REST paths the launcher sends, answered
// from the upstream through the cache, after the access rules.
//
// Who may read what: the catalog's documents, release listings and asset descriptions are open
// (people browse before they sign in), and so are the launcher's own releases; an app's asset
// bytes need a token with access to that app. A repository the catalog does not name is not
// there at all. Access is decided before the cache is consulted, so a kept answer never reaches
// someone who may not have it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "relay/catalog_watch.h"
#include "relay/response_cache.h"
#include "relay/upstream.h"

namespace corvane::relay {

// The caller behind a request's token.
struct Viewer {
    bool signed_in = false;
    bool admin = false;
    bool all = false;            // may install every app
    std::set<std::string> apps;  // granted app ids
};

// Views into the request, which outlives the answer.
struct RelayCall {
    std::string_view target;  // below "/gh", undecoded: "/repos/o/r/releases?per_page=100"
    std::string_view accept;  // the client's Accept header ("" when none)
    std::optional<std::string_view> range;
    std::optional<std::string_view> if_none_match;
};

struct RelayAnswer {
    int status = 200;
    // An upstream answer passed on whole: the headers of it that pass to the client and its
    // body. Shared with the cache, so a kept answer is never copied per request. When set,
    // `headers` and `body` below are not used.
    std::shared_ptr<const UpstreamAnswer> passed;
    std::vector<HttpHeader> headers;  // Content-Type among them
    std::string body;                 // the whole body, unless `stream` is set
    std::unique_ptr<ByteStream> stream;
    std::optional<std::uint64_t> length;  // of the streamed body, when known

    std::string_view body_text() const { return passed ? std::string_view(passed->body) : std::string_view(body); }
    // Calls `each(name, value)` for every header the client gets.
    template <class Each>
    void for_each_header(Each&& each) const {
        if (!passed) {
            for (const auto& h : headers) each(std::string_view(h.name), std::string_view(h.value));
            return;
        }
        for (const auto& h : passed->headers)
            if (passes_to_client(h.name)) each(std::string_view(h.name), std::string_view(h.value));
    }
};

class Relay {
public:
    // The viewer is asked for only when an answer depends on who is asking. The error: the
    // accounts could not be read.
    using ViewerLookup = std::function<Result<Viewer>()>;

    Relay(Upstream& upstream, ResponseCache& cache, const CatalogWatch& catalog);

    // Blocks on the upstream: call it off the server's event loop.
    RelayAnswer answer(const RelayCall& call, const ViewerLookup& viewer);
    // The answer when it needs neither the upstream nor the caller's account: a refusal of the
    // path or a fresh kept answer. Never blocks, so the event loop may call it.
    std::optional<RelayAnswer> answer_at_once(const RelayCall& call);

    // One JSON request through the cache, as the catalog loading also uses it.
    [[nodiscard]] Result<UpstreamAnswer> fetch_cached(const UpstreamRequest& request);

private:
    struct Checked;
    // The path read and checked against the catalog, or the refusal to answer.
    std::variant<Checked, RelayAnswer> check(const RelayCall& call);
    RelayAnswer from_kept(const RelayCall& call, ResponseCache::Answer kept);
    [[nodiscard]] Result<ResponseCache::Answer> cached(const UpstreamRequest& request);

    Upstream& upstream_;
    ResponseCache& cache_;
    const CatalogWatch& catalog_;
};

// {"error": message} with the status.
RelayAnswer error_answer(int status, std::string_view message);

// The release tag an asset belongs to, from its description's browser_download_url
// (".../releases/download/{tag}/{name}").
std::optional<std::string> asset_tag(std::string_view asset_json);

}  // namespace corvane::relay
