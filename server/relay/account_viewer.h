// The relay's caller, from the bearer token a request carries: the account behind it and what
// it may install. An unknown or revoked token is the same as none.
#pragma once

#include <string_view>

#include "relay/relay.h"
#include "storage/account_store.h"

namespace corvane::relay {

// The error: the store could not be read.
[[nodiscard]] Result<Viewer> viewer_of_token(server::AccountStore& store, std::string_view token, server::Time now);

}  // namespace corvane::relay
