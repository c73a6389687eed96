// Limits on how often one client (an address, a browser session, an e-mail address) may do a
// thing, counted in the store so that they hold across every server on one database.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "storage/account_store.h"
#include "support/error.h"

namespace corvane::server {

// Counts one more `what` by `who` and tells whether it stays within `limit` per `window`.
[[nodiscard]] Result<bool> within_rate_limit(AccountStore& store, std::string_view what, std::string_view who,
                                             std::int64_t limit, std::chrono::seconds window, Time now);

}  // namespace corvane::server
