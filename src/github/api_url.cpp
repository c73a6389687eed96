/*
 * Reads the shared API base, falling back to the public REST address while it is empty. The
 * rewrite, the token test and the relay test each read the base anew on every call.
 */
#include "github/api_url.h"

#include "github/api_base.h"

namespace corvane {

std::string api_base() {
    std::string base = current_api_base();
    if (base.empty()) return std::string(kPublicApiUrl);
    return base;
}

std::string api_url(std::string_view address) {
    if (!address.starts_with(kPublicApiUrl)) return std::string(address);
    std::string moved = api_base();
    moved.append(address.substr(kPublicApiUrl.size()));
    return moved;
}

bool on_api_base(std::string_view url) {
    const std::string base = api_base();
    return url.starts_with(base) && (url.size() == base.size() || url[base.size()] == '/');
}

bool via_account_proxy() { return api_base() != kPublicApiUrl; }

}  // namespace corvane
