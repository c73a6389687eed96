// The reading side of the API base: where release requests go, and the rewrite of public
// release-interface addresses onto it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The code-hosting service's public REST address: scheme and host, no path, no trailing "/".
inline constexpr std::string_view kPublicApiUrl = "https://api.github.com";

// The current API base; the public REST address while none is set.
std::string api_base();

// An address on the public REST interface moved onto the API base (a plain prefix test);
// every other address unchanged.
std::string api_url(std::string_view address);

// True for the API base itself and the addresses below it: the account token is the account
// server's, so it goes there and nowhere else, whatever address a listing or a setting names.
bool on_api_base(std::string_view url);

// True when requests go through the account server's relay rather than to the public address.
bool via_account_proxy();

}  // namespace corvane
