/*
 * Finds, creates and ends browser sessions in AccountStore, keyed by the secret in the session
 * cookie. Each new session gets two random tokens, the cookie secret and a separate CSRF secret.
 * It is then read back from the store, so callers hold the stored record. Signing in or out first
 * deletes the session the request's cookie names.
 */
#include "web/browser_session.h"

#include "web/cookies.h"
#include "web/secrets.h"

namespace corvane::server::web {

namespace {

// An absent header and a missing cookie both give nullopt; callers also treat an empty value as no
// session.
std::optional<std::string> session_secret(const http::Request& request) {
    return cookie_value(request.header(http::beast_http::field::cookie), session_cookie_name);
}

[[nodiscard]] Result<BrowserSession> new_session(AccountStore& store, const http::Request& request,
                                                 std::optional<std::int64_t> user_id, std::chrono::seconds lifetime,
                                                 Time now) {
    const std::string secret = random_token();
    const std::string csrf = random_token();
    // The store's expiry and the cookie's Max-Age both come from the same lifetime.
    if (auto made = store.create_session(secret, user_id, csrf, now + lifetime, now); !made) return fail(made.error());
    auto found = store.find_session(secret, now);
    if (!found) return fail(found.error());
    // A create that succeeded but cannot be found again is reported as an error, not as a missing
    // session.
    if (!*found) return fail("The new session could not be read back");
    return BrowserSession{.session = std::move(**found),
                          .set_cookie = set_cookie(session_cookie_name, secret,
                                                   {.max_age = lifetime, .secure = request.secure})};
}

}  // namespace

Result<std::optional<Session>> find_browser_session(AccountStore& store, const http::Request& request, Time now) {
    const auto secret = session_secret(request);
    // An empty cookie value, like the one end_browser_session writes, is answered without asking
    // the store.
    if (!secret || secret->empty()) return std::optional<Session>();
    return store.find_session(*secret, now);
}

Result<BrowserSession> visitor_session(AccountStore& store, const http::Request& request, Time now) {
    auto found = find_browser_session(store, request, now);
    if (!found) return fail(found.error());
    // A live session is reused and no Set-Cookie is sent; only a newly made session sets the
    // cookie.
    if (*found) return BrowserSession{.session = std::move(**found)};
    return new_session(store, request, std::nullopt, visitor_lifetime, now);
}

Result<BrowserSession> start_signed_in_session(AccountStore& store, const http::Request& request, std::int64_t user_id,
                                               Time now) {
    // A failed delete stops here, so no new signed-in session is made beside an old one that is
    // still alive.
    if (const auto old = session_secret(request); old && !old->empty())
        if (auto ended = store.delete_session(*old); !ended) return fail(ended.error());
    return new_session(store, request, user_id, signed_in_lifetime, now);
}

Result<std::string> end_browser_session(AccountStore& store, const http::Request& request) {
    if (const auto old = session_secret(request); old && !old->empty())
        if (auto ended = store.delete_session(*old); !ended) return fail(ended.error());
    // The value is empty and Max-Age defaults to 0. The clearing header is returned even when the
    // request carried no session.
    return set_cookie(session_cookie_name, "", {.secure = request.secure});
}

bool csrf_matches(const Session& session, std::string_view submitted) {
    // An empty stored secret never matches, so an empty submitted field cannot pass for a session
    // that has none.
    return !session.csrf_secret.empty() && constant_time_equal(session.csrf_secret, submitted);
}

}  // namespace corvane::server::web
