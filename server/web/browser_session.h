// Browser sessions: a random cookie whose hash the store keeps, with the secret every form of
// that session must carry. A visitor who is not signed in gets a short session too, so the
// sign-in forms are protected in the same way; signing in replaces it with a new one, so a
// session cookie planted before sign-in is worth nothing after it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/request.h"
#include "storage/account_store.h"
#include "support/error.h"

namespace corvane::server::web {

inline constexpr std::string_view session_cookie_name = "corvane_session";
inline constexpr std::chrono::seconds signed_in_lifetime = std::chrono::days(30);
// Long enough to ask for a sign-in mail and type its code.
inline constexpr std::chrono::seconds visitor_lifetime = std::chrono::hours(2);

struct BrowserSession {
    Session session{};
    // Set when the session was made for this answer: the Set-Cookie header to send.
    std::optional<std::string> set_cookie{};
};

// The session named by the request's cookie, when it is live.
[[nodiscard]] Result<std::optional<Session>> find_browser_session(AccountStore& store, const http::Request& request,
                                                                  Time now);

// The request's live session, or a new visitor session.
[[nodiscard]] Result<BrowserSession> visitor_session(AccountStore& store, const http::Request& request, Time now);

// A new signed-in session for `user_id`; the request's old session, if any, is ended.
[[nodiscard]] Result<BrowserSession> start_signed_in_session(AccountStore& store, const http::Request& request,
                                                             std::int64_t user_id, Time now);

// Ends the request's session; the Set-Cookie header that clears the cookie.
[[nodiscard]] Result<std::string> end_browser_session(AccountStore& store, const http::Request& request);

// True when the form's "csrf" field is the session's own secret.
bool csrf_matches(const Session& session, std::string_view submitted);

}  // namespace corvane::server::web
