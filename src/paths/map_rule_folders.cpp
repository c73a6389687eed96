/*
 * Checks a map rule's subdir, resolves its install location and appends the subdir's pieces to
 * every resulting folder; without a subdir the resolved folders return unchanged.
 */
#include "paths/map_rule_folders.h"

#include <ranges>
#include <string_view>

#include "records/catalog_values.h"
#include "paths/install_location.h"

namespace corvane {

Result<std::vector<std::filesystem::path>> map_rule_folders(const MapRule& rule) {
    // Checked before resolving, so an unsafe subdir is reported even when the key is unknown.
    if (rule.subdir && !is_safe_subfolder(*rule.subdir))
        return fail(unsafe_catalog_value("install folder", *rule.subdir));
    auto folders = resolve_location(rule.to);
    if (!folders || !rule.subdir) return folders;
    for (std::filesystem::path& folder : *folders)
        for (auto piece : *rule.subdir | std::views::split('/')) {
            const std::string_view name(piece.begin(), piece.end());
            if (!name.empty() && name != ".") folder /= name;
        }
    return folders;
}

}  // namespace corvane
