// Where a "files" component's map rule puts its files: what the install writes, what the locate
// commands show and what the status check looks at all come from here, so they cannot disagree.
#pragma once

#include <filesystem>
#include <vector>

#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Each folder of the rule's install location (`to`) with the rule's `subdir` appended piece by
// piece, split at "/" (empty and "." pieces add nothing, so "/Tool" is "Tool"). Fails with the
// error of resolve_location, or with `Unsafe install folder "{subdir}" in the catalog` for a
// `subdir` that holds a ".." piece or a control character.
[[nodiscard]] Result<std::vector<std::filesystem::path>> map_rule_folders(const MapRule& rule);

}  // namespace corvane
