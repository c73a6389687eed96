/*
 * Takes the token from the Authorization header after a "Bearer " prefix of any case; the answer
 * is a view into what request.header gives, not a copy.
 */
#include "http/bearer_token.h"

#include "support/ascii.h"

namespace corvane::server::http {

std::optional<std::string_view> bearer_token(const Request& request) {
    const std::string_view value = request.header(beast_http::field::authorization);
    constexpr std::string_view scheme = "Bearer ";
    // Requiring more than the prefix's length makes "Bearer " with nothing after it count as no
    // token.
    if (value.size() <= scheme.size() || !starts_with_ignoring_ascii_case(value, scheme)) return std::nullopt;
    return value.substr(scheme.size());
}

}  // namespace corvane::server::http
