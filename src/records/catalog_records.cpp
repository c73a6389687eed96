/*
 * Reads and writes catalogs through their record descriptions, and answers which entries and
 * launch paths apply to this build's platform.
 */
#include "records/catalog_records.h"

#include <algorithm>

#include "support/product.h"

namespace corvane {

Result<Catalog> parse_catalog(std::string_view text) { return record::read_text<Catalog>(text); }

std::string write_catalog_compact(const Catalog& catalog) { return record::write_compact(catalog); }

std::string write_catalog_pretty(const Catalog& catalog) { return record::write_pretty(catalog); }

bool runs_here(const AppEntry& entry) {
    return entry.platforms.empty() || std::ranges::find(entry.platforms, product::kPlatform) != entry.platforms.end();
}

// The result is a reference, so the empty fallback is a static that outlives every call.
const std::vector<std::string>& launch_paths_here(const Component& component) {
    static const std::vector<std::string> none;
    const auto launch = component.launch.find(std::string(product::kPlatform));
    return launch == component.launch.end() ? none : launch->second;
}

// Copies the views into owned strings; subdir stays absent unless given.
MapRule map_rule(std::string_view from, std::string_view to, std::optional<std::string> subdir) {
    return MapRule{std::string(from), std::string(to), std::move(subdir)};
}

}  // namespace corvane
