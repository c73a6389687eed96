// Finding a tool's releases through the API base (normally the account server's relay).
//
// Both lookups block the calling command's task until the answer has arrived; they keep nothing
// between calls. The token, when given, goes to the API base as a bearer credential.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/release.h"
#include "platform/http_client.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// The repository's releases in the order the service lists them (newest first), drafts left
// out; one page of at most 100.
[[nodiscard]] Result<std::vector<Release>> list_releases(HttpClient& client, std::string_view repo,
                                                         const std::optional<std::string>& token);

// The entry's latest release: with a tag prefix, the first listed release whose tag is the
// prefix followed by digits and dots; without one, the repository's latest release.
[[nodiscard]] Result<LatestRelease> latest_release(HttpClient& client, const AppEntry& entry, std::string_view repo,
                                                   const std::optional<std::string>& token);

// How an answer to a release request turns out: its body for a 200, otherwise the message the
// user is shown. `via_relay` says whether the relay was asked (its failures carry their own
// "error" text, which is read only then).
[[nodiscard]] Result<std::string> release_answer_body(HttpResponse&& response, bool via_relay, std::string_view repo);

}  // namespace corvane
