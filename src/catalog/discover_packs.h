// Packs of look-up tables and Fusion templates, found from the release tags of the maker's
// catalog repository ("lut-{slug}-v1.2.3", "fusion-{slug}-v1.2.3").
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

// The repository whose release tags announce the packs.
inline constexpr std::string_view kPackRepository = "Corvane/corvane";

// One entry per pack, made from the first (newest) listed release of each, sorted stably by
// the full Unicode lower-case form of their names. Releases whose tags are no pack's are skipped.
std::vector<AppEntry> pack_entries(const std::vector<Release>& releases);

// Lists the repository's releases and makes their pack entries.
[[nodiscard]] Result<std::vector<AppEntry>> discover_packs(HttpClient& client, const std::optional<std::string>& token);

}  // namespace corvane
