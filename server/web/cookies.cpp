/*
 * Reads one cookie out of a Cookie header by splitting on ';', and builds Set-Cookie values that
 * always carry Path=/, HttpOnly and SameSite=Lax, with Secure added when asked.
 */
#include "web/cookies.h"

namespace corvane::server::web {

namespace {

// Only spaces and tabs are removed.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto end = header.find(';');
        const std::string_view pair = trim(header.substr(0, end));
        const auto equals = pair.find('=');
        // Pairs without '=' are skipped. Names compare exactly, so in "a=1; A=2" the name "A"
        // finds 2.
        if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name) {
            std::string_view value = trim(pair.substr(equals + 1));
            // Surrounding double quotes are dropped, so "id=\"x\"" gives x; a value of one lone
            // quote is kept.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        if (end == std::string_view::npos) break;
        // The rest of the header after this ';' is searched next.
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string set_cookie(std::string_view name, std::string_view value, const CookieOptions& options) {
    std::string cookie = std::string(name) + "=" + std::string(value) + "; Path=/; Max-Age=" +
                         std::to_string(options.max_age.count()) + "; HttpOnly; SameSite=Lax";
    if (options.secure) cookie += "; Secure";
    return cookie;
}

}  // namespace corvane::server::web
