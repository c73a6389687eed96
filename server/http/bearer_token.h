// The token a request signs in with, for the account interface and the release relay alike.
#pragma once

#include <optional>
#include <string_view>

#include "http/request.h"

namespace corvane::server::http {

// The token of an "Authorization: Bearer <token>" header, the scheme in any letter case; none
// when the header is missing, names another scheme or carries no token.
std::optional<std::string_view> bearer_token(const Request& request);

}  // namespace corvane::server::http
