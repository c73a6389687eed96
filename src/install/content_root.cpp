/*
 * Finds, inside an unpacked archive, the folder that a "files" component's map rules are read
 * against. rule_source turns a rule's `from` into a path below a base, or nothing when `from`
 * fails is_safe_relative_path. find_content_root tests the unpacked folder first. Otherwise it
 * walks up to kDeepestRoot levels down and keeps the shallowest folder that holds any rule's
 * source folder.
 */
#include "install/content_root.h"

#include <algorithm>
#include <system_error>

#include "records/catalog_values.h"
#include "install/walk_folder.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr int kDeepestRoot = 4;

bool holds_a_rule_folder(const fs::path& folder, const std::vector<MapRule>& map) {
    return std::ranges::any_of(map, [&](const MapRule& rule) {
        const auto source = rule_source(folder, rule.from);
        std::error_code ec;
        return source && fs::is_directory(*source, ec);
    });
}

}  // namespace

std::optional<fs::path> rule_source(const fs::path& base, std::string_view from) {
    if (!is_safe_relative_path(from)) return std::nullopt;
    return base / fs::path(from);
}

fs::path find_content_root(const fs::path& unpacked, const std::vector<MapRule>& map) {
    if (holds_a_rule_folder(unpacked, map)) return unpacked;

    std::optional<fs::path> best;
    // Starting one past the deepest walk depth lets any matching folder win. The strict `<` keeps
    // the first folder met among equally deep ones; for example, a depth-2 match replaces a
    // depth-3 one, but a second depth-2 match does not.
    int best_depth = kDeepestRoot + 1;
    // Unreadable parts of the tree cannot hold the root; the walk goes on without them.
    (void)walk_folder(unpacked, kDeepestRoot, WalkErrors::skip, [&](const WalkedEntry& entry) {
        if (entry.type != fs::file_type::directory) return false;
        if (entry.depth < best_depth && !entry.path.filename().native().starts_with("__MACOSX") &&
            holds_a_rule_folder(entry.path, map)) {
            best = entry.path;
            best_depth = entry.depth;
        }
        return true;
    });
    return best.value_or(unpacked);
}

}  // namespace corvane
