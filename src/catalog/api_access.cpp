/*
 * Readies a release command: sets the API base to the account relay, takes a non-empty stored
 * token, then makes a client.
 */
#include "catalog/api_access.h"

#include "catalog/account.h"
#include "github/api_base.h"

namespace corvane {
namespace {

std::optional<std::string> prepare_api_access(const Settings& settings) {
    // The API base is set before the client is made, so it changes even when that fails.
    set_api_base(account_base_url(settings) + "/gh");
    auto token = read_account().token;
    // An empty stored token counts as none.
    if (token && token->empty()) token.reset();
    return token;
}

}  // namespace

Result<ReleaseAccess> release_access(const Settings& settings) {
    std::optional<std::string> token = prepare_api_access(settings);
    auto client = http_client();
    if (!client) return fail(std::move(client.error()));
    return ReleaseAccess{std::move(*client), std::move(token)};
}

}  // namespace corvane
