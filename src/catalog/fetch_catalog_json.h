// Fetching one catalog document. Raw-file addresses on the code-hosting service are read
// through its contents path, which the API base (the account server's relay) serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// "https://", the raw-file host and "/": what an address on the raw-file host begins with.
inline constexpr std::string_view kRawFileRoot = "https://raw.githubusercontent.com/";

// The address a catalog document is requested from: a raw-file address of owner, repo, ref and
// path becomes the contents path on the API base; other addresses stay as they are, unless
// they are on the public release interface, which moves onto the API base.
std::string catalog_request_url(std::string_view address);

// Fetches and reads the document. The token goes only to addresses under the API base.
[[nodiscard]] Result<Catalog> fetch_catalog_json(HttpClient& client, std::string_view address,
                                                 const std::optional<std::string>& token);

}  // namespace corvane
