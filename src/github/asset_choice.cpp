/*
 * Picks a release asset for a platform. asset_pattern chooses the component's pattern for the
 * platform, or its "any" fallback. find_asset compiles that pattern with RE2 and returns the first
 * asset whose name it partially matches.
 */
#include "github/asset_choice.h"

#include <re2/re2.h>

namespace corvane {

std::optional<std::string> asset_pattern(const Component& component, std::string_view platform) {
    if (auto it = component.assets.find(std::string(platform)); it != component.assets.end()) return it->second;
    if (auto it = component.assets.find("any"); it != component.assets.end()) return it->second;
    return std::nullopt;
}

Result<std::optional<Asset>> find_asset(const std::vector<Asset>& assets, std::string_view pattern) {
    RE2::Options options;
    // Compile errors are not logged; they come back as the cause of the failure instead.
    options.set_log_errors(false);
    const RE2 compiled(pattern, options);
    if (!compiled.ok())
        return fail(Error::with_cause("Bad asset pattern in catalog: " + std::string(pattern), compiled.error()));
    for (const Asset& asset : assets)
        if (RE2::PartialMatch(asset.name, compiled)) return asset;
    // No match is a success with none, which keeps it distinct from a bad pattern.
    return std::optional<Asset>{};
}

}  // namespace corvane
