// Requests to the account server: the address from the settings, the stored token as a bearer
// token, a JSON body, and an answer turned into a JSON value or a failure worded for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/settings.h"
#include "support/error.h"

namespace corvane {

// Sends one request to `account_base_url(settings)` followed by `path`, with a client of its
// own. `method` "POST" (exactly) posts, anything else gets. A token, even an empty one, goes in
// "Authorization: Bearer {token}"; a body goes as compact JSON with Content-Type
// "application/json".
//
// The answer is the body read as JSON, or null when it is not JSON (or cannot be read whole).
// Fails with "Couldn't reach the Corvane account server" (the client's text as its cause) when
// no answer arrives, and with the answer's string `error`, else "The account server had a
// problem", when the status is outside 200 to 299.
[[nodiscard]] Result<nlohmann::json> account_request(const Settings& settings, std::string_view method,
                                                     std::string_view path, const std::optional<std::string>& token,
                                                     const std::optional<nlohmann::json>& body);

// The member `key` of an answer when the answer is an object and that member a string.
std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key);

}  // namespace corvane
