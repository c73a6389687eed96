// The browser's cookies: reading the Cookie header and writing the session cookie.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server::web {

// The value of the first cookie of that name in a Cookie header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

struct CookieOptions {
    std::chrono::seconds max_age{0};  // 0: clears the cookie
    bool secure = false;             // set under TLS, where the browser must never send it in the clear
};

// A Set-Cookie value the page's scripts cannot read (HttpOnly) and other sites' forms do not
// carry, except on plain top-level links (SameSite=Lax).
std::string set_cookie(std::string_view name, std::string_view value, const CookieOptions& options);

}  // namespace corvane::server::web
