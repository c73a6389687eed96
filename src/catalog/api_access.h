// The step every release-related command takes before its first request.
#pragma once

#include <optional>
#include <string>

#include "catalog/settings.h"
#include "platform/http_client.h"
#include "support/error.h"

namespace corvane {

// What the release requests of one command go out with.
struct ReleaseAccess {
    HttpClient client;
    std::optional<std::string> token;
};

// Points the API base at the account server's relay ("<account base>/gh"), takes the stored
// account token when there is a non-empty one, and makes a client; fails only when no client
// can be made.
[[nodiscard]] Result<ReleaseAccess> release_access(const Settings& settings);

}  // namespace corvane
