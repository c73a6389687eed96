// Choosing the file of a release that fits a platform, by the catalog's asset patterns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/release.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// The component's pattern for the platform key, else its pattern under "any", else none.
std::optional<std::string> asset_pattern(const Component& component, std::string_view platform);

// The first asset, in the release's order, whose name contains a match of the pattern (an
// unanchored search). Fails when the pattern does not compile.
[[nodiscard]] Result<std::optional<Asset>> find_asset(const std::vector<Asset>& assets, std::string_view pattern);

}  // namespace corvane
