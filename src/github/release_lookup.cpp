/*
 * Asks the release interface for a repository's releases, either directly or through the account
 * relay, and turns each outcome into a user-facing message or a decoded record. release_request
 * builds the address on the API base and sends it with the optional token. release_answer_body
 * maps the answer's status to a message or to the body. list_releases and latest_release decode
 * that body. latest_release either takes the first prefixed version tag from the listing or asks
 * for the service's latest release, then cleans the tag into a version text.
 */
#include "github/release_lookup.h"

#include "github/api_url.h"
#include "github/error_body_message.h"
#include "github/version.h"
#include "platform/response_body.h"

namespace corvane {

Result<std::string> release_answer_body(HttpResponse&& response, bool via_relay, std::string_view repo) {
    const long status = response.status;
    const std::string code = std::to_string(status);
    // Non-OK relay answers are handled first. A relay 404 always reads as not published. Any other
    // code takes its message from the body, else a generic error naming the code, so none of them
    // reach the GitHub-worded cases below.
    if (via_relay && !response.ok()) {
        // The relay's 404 means nothing is published here, whatever it says about it.
        if (status == 404) return fail("Not published yet");
        if (auto message = error_body_message(std::move(response))) return fail(std::move(*message));
        return fail("Corvane returned an error (" + code + ")");
    }
    // Direct answers and OK relay answers arrive here, and only 200 reaches the body. A 401 asks
    // the user to sign in, 403 and 429 read as rate limiting, and 404 as not published. Any other
    // code names the repo, e.g. 500 for "o/r" gives "GitHub returned an error (500) for o/r".
    switch (status) {
        case 200: break;
        case 401: return fail("Sign in to Corvane to continue");
        case 403:
        case 429: return fail("GitHub is limiting requests. Try again in a few minutes.");
        case 404: return fail("Not published yet");
        default: return fail("GitHub returned an error (" + code + ") for " + std::string(repo));
    }
    return response_body(response);
}

namespace {

// The answer's body when the release interface answered 200; every other outcome as the
// message the user is shown.
[[nodiscard]] Result<std::string> release_request(HttpClient& client, std::string_view repo,
                                                  std::string_view path_after_repo,
                                                  const std::optional<std::string>& token) {
    // A placeholder repo from the catalog is refused before any request is sent.
    if (repo.find("REPLACE-") != std::string_view::npos)
        return fail("This app's GitHub repo hasn't been set in the catalog yet");

    HttpRequest request;
    // The address is built on the public base and then moved with api_url, so it goes to the relay
    // whenever an API base is set.
    request.url = api_url(std::string(kPublicApiUrl) + "/repos/" + std::string(repo) + std::string(path_after_repo));
    request.headers.push_back({"Accept", "application/vnd.github+json"});
    if (token) request.headers.push_back({"Authorization", "Bearer " + *token});

    auto sent = client.send(request);
    // The API base is read again now: the messages name whoever was asked at this moment.
    const bool relay = via_account_proxy();
    // A send failure keeps the transport error as its cause, under a message that names the relay
    // or the service.
    if (!sent) return fail(Error::caused_by(relay ? "Couldn't reach Corvane" : "Couldn't reach GitHub", sent.error()));
    return release_answer_body(std::move(*sent), relay, repo);
}

template <class T>
[[nodiscard]] Result<T> decode(const std::string& body) {
    auto value = record::read_text<T>(body);
    if (!value) return fail(Error::caused_by("error decoding response body", std::move(value.error())));
    return std::move(*value);
}

// A tag of the entry's releases: the prefix followed by at least one digit or dot, and only those.
bool is_prefixed_version_tag(std::string_view tag, std::string_view prefix) {
    // The tag must be longer than the prefix, so a bare prefix is no version. For example, prefix
    // "cli-" accepts "cli-1.2" but rejects "cli-" and "cli-1.2b".
    if (tag.size() <= prefix.size() || !tag.starts_with(prefix)) return false;
    for (char c : tag.substr(prefix.size()))
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

Result<std::vector<Release>> list_releases(HttpClient& client, std::string_view repo,
                                           const std::optional<std::string>& token) {
    // Only the first page, of up to 100 releases, is asked for.
    auto body = release_request(client, repo, "/releases?per_page=100", token);
    if (!body) return fail(std::move(body.error()));
    auto releases = decode<std::vector<Release>>(*body);
    if (!releases) return fail(std::move(releases.error()));
    // Drafts are dropped after decoding; the remaining releases keep the order the service listed
    // them in.
    std::erase_if(*releases, [](const Release& r) { return r.draft; });
    return releases;
}

Result<LatestRelease> latest_release(HttpClient& client, const AppEntry& entry, std::string_view repo,
                                     const std::optional<std::string>& token) {
    if (entry.tag_prefix) {
        const std::string& prefix = *entry.tag_prefix;
        auto releases = list_releases(client, repo, token);
        if (!releases) return fail(std::move(releases.error()));
        // The first matching release in the listing's order counts as latest. Its version is
        // cleaned from the tag with the prefix removed.
        for (Release& release : *releases) {
            if (!is_prefixed_version_tag(release.tag_name, prefix)) continue;
            std::string version = clean_version(std::string_view(release.tag_name).substr(prefix.size()));
            return LatestRelease{std::move(release), std::move(version)};
        }
        // When no tag matches, the message shows the prefix followed by an ellipsis, e.g. "Not
        // published yet (cli-…)".
        return fail("Not published yet (" + prefix + "\u2026)");
    }
    // Without a prefix, the service's own latest release is used and its whole tag is cleaned.
    auto body = release_request(client, repo, "/releases/latest", token);
    if (!body) return fail(std::move(body.error()));
    auto release = decode<Release>(*body);
    if (!release) return fail(std::move(release.error()));
    std::string version = clean_version(release->tag_name);
    return LatestRelease{std::move(*release), std::move(version)};
}

}  // namespace corvane
