/*
 * Resolves a bearer token to a Viewer: an empty token or one with no owner gives a signed-out
 * Viewer, and store errors are returned.
 */
#include "relay/account_viewer.h"

namespace corvane::relay {

Result<Viewer> viewer_of_token(server::AccountStore& store, std::string_view token, server::Time now) {
    if (token.empty()) return Viewer{};
    auto owner = store.authenticate_token(token, now);
    if (!owner) return fail(std::move(owner.error()));
    if (!*owner) return Viewer{};
    const server::User& user = (*owner)->user;
    Viewer viewer{.signed_in = true, .admin = user.admin, .all = user.all, .apps = {}};
    // Only users with neither admin nor all get their grants copied in.
    if (!viewer.admin && !viewer.all) {
        auto grants = store.grants(user.id);
        if (!grants) return fail(std::move(grants.error()));
        viewer.apps.insert(grants->begin(), grants->end());
    }
    return viewer;
}

}  // namespace corvane::relay
