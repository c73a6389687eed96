#include "api/rate_limit.h"

#include <string>

#include "storage/secret_hash.h"

namespace corvane::server {

Result<bool> within_rate_limit(AccountStore& store, std::string_view what, std::string_view who, std::int64_t limit,
                               std::chrono::seconds window, Time now) {
    // Buckets name clients only by a hash: the counters are no list of who came by.
    auto hit = store.hit_rate_limit(std::string(what) + ":" + secret_hash(who), limit, window, now);
    if (!hit) return fail(hit.error());
    return hit->allowed;
}

}  // namespace corvane::server
