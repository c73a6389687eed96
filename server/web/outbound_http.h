// The server's own requests to the sign-in provider: bounded in time and size, so a slow or
// hostile provider cannot hold a worker or fill the memory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/error.h"

namespace corvane::server::web {

struct OutboundAnswer {
    long status = 0;
    std::string body{};
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// GET, or POST of an application/x-www-form-urlencoded body when `form` is given. Fails when no
// answer arrived or the body outgrew 1 MiB; any status is an answer.
[[nodiscard]] Result<OutboundAnswer> fetch(const std::string& url, const FormFields* form = nullptr);

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string url_encode(std::string_view text);

// Only https is trusted with a secret, except on this machine's loopback interface.
bool is_secure_or_loopback(std::string_view url);

}  // namespace corvane::server::web
