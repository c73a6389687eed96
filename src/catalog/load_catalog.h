// The catalog the page shows: the remote document with its includes and the discovered packs,
// saved as catalog-cache.json; after a remote failure the saved copy,
// else the built-in catalog, each with a warning.
#pragma once

#include <string>
#include <string_view>

#include "catalog/loaded_catalog.h"
#include "catalog/settings.h"
#include "support/error.h"

namespace corvane {

// The address the catalog is fetched from: the user's catalogUrl when it holds more than white
// space (taken as it is, untrimmed), else the default catalog address.
std::string catalog_address(const Settings& settings);

// The whole load. Fails only when the data folder is missing after a remote failure, or when
// the built-in catalog is needed and does not read.
[[nodiscard]] Result<LoadedCatalog> load_catalog();

}  // namespace corvane
