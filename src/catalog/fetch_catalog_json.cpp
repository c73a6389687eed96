/*
 * Fetches a catalog document and parses it. An address under the raw-file root becomes a contents
 * request to the public API; any other address goes to api_url as it is. The status decides the
 * result: 200 parses the body, 401 and 403 give the server's message or a sign-in hint, and the
 * rest give short failures.
 */
#include "catalog/fetch_catalog_json.h"

#include "github/api_url.h"
#include "github/error_body_message.h"
#include "platform/response_body.h"

namespace corvane {

std::string catalog_request_url(std::string_view address) {
    if (address.starts_with(kRawFileRoot)) {
        std::string_view rest = address.substr(kRawFileRoot.size());
        // Splits off owner, repository and ref; the path keeps its remaining slashes, so
        // "o/r/main/dir/catalog.json" gives ref "main" and path "dir/catalog.json".
        std::string_view pieces[4];
        std::size_t count = 0;
        for (; count < 3; ++count) {
            const auto slash = rest.find('/');
            if (slash == std::string_view::npos) break;
            pieces[count] = rest.substr(0, slash);
            rest.remove_prefix(slash + 1);
        }
        // With fewer than three slashes after the root, the address falls through unchanged to
        // api_url.
        if (count == 3) {
            pieces[3] = rest;
            const auto [owner, repo, ref, path] = pieces;
            return api_url(std::string(kPublicApiUrl) + "/repos/" + std::string(owner) + "/" + std::string(repo) +
                           "/contents/" + std::string(path) + "?ref=" + std::string(ref));
        }
    }
    return api_url(address);
}

Result<Catalog> fetch_catalog_json(HttpClient& client, std::string_view address,
                                   const std::optional<std::string>& token) {
    HttpRequest request;
    request.url = catalog_request_url(address);
    // Asks the API for the file's raw contents rather than its JSON description.
    request.headers.push_back({"Accept", "application/vnd.github.raw+json"});
    // The user's token is the relay's business only: a catalog elsewhere never sees it.
    if (token && on_api_base(request.url))
        request.headers.push_back({"Authorization", "Bearer " + *token});

    auto sent = client.send(request);
    if (!sent) return fail(std::move(sent.error()));
    HttpResponse& response = *sent;
    switch (response.status) {
        case 200: {
            auto body = response_body(response);
            if (!body) return fail(std::move(body.error()));
            return parse_catalog(*body);
        }
        case 401:
        case 403: {
            // The response is moved into the message reader and is not used afterwards.
            auto message = error_body_message(std::move(response));
            return fail(message ? std::move(*message) : "sign in to Corvane to continue");
        }
        case 404: return fail("not found");
        default: return fail("GitHub returned an error (" + std::to_string(response.status) + ")");
    }
}

}  // namespace corvane
