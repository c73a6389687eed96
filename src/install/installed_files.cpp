#include "install/installed_files.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "install/apply_file_ops.h"
#include "install/lower_extension.h"
#include "install/move_to_trash.h"
#include "paths/install_location.h"
#include "platform/home.h"

namespace corvane {

namespace fs = std::filesystem;

std::vector<FileOp> stale_file_removals(const InstalledApp& old, const std::set<std::string>& keep) {
    std::vector<FileOp> removals;
    for (const auto& [id, component] : old.components)
        for (const std::string& file : component.files)
            if (!keep.contains(file)) removals.push_back(FileOp::Remove{fs::path(file)});
    return removals;
}

void prune_after_update(const InstalledApp& old, const InstalledApp& installed, CommandRunner& runner) {
    std::set<std::string> keep;
    for (const auto& [id, component] : installed.components) keep.insert(component.files.begin(), component.files.end());
    if (auto removals = stale_file_removals(old, keep); !removals.empty())
        (void)apply_file_ops(std::move(removals), runner);

    for (const auto& [id, component] : old.components) {
        if (!component.app_path) continue;
        const auto now = installed.components.find(id);
        if (now == installed.components.end() || !now->second.app_path) continue;
        const fs::path old_app(*component.app_path);
        const fs::path new_app(*now->second.app_path);
        std::error_code ec;
        if (old_app == new_app || !fs::exists(new_app, ec) || !fs::exists(old_app, ec)) continue;
        if (lower_extension(old_app) != "app") continue;
        (void)move_to_trash(old_app, runner);
    }
}

namespace {

// Whether `inner` is `outer` or lies below it, compared piece by piece.
bool within(const fs::path& inner, const fs::path& outer) {
    const auto [end, _] = std::ranges::mismatch(outer, inner);
    return end == outer.end();
}

}  // namespace

std::vector<fs::path> folders_to_tidy(const std::vector<fs::path>& removed, const std::vector<fs::path>& locations) {
    const auto keeps = [&](const fs::path& folder) {
        return std::ranges::any_of(locations, [&](const fs::path& location) { return within(location, folder); });
    };
    const auto below_a_location = [&](const fs::path& folder) {
        return std::ranges::any_of(locations, [&](const fs::path& location) { return within(folder, location); });
    };
    std::set<fs::path> folders;
    for (const fs::path& path : removed)
        for (fs::path folder = path.parent_path(); folder.has_relative_path() && below_a_location(folder) && !keeps(folder);
             folder = folder.parent_path())
            folders.insert(folder);
    std::vector<fs::path> ordered(folders.begin(), folders.end());
    // A folder's own folders come after it, so each is looked at once the ones inside it went.
    std::ranges::stable_sort(ordered, std::ranges::greater{},
                             [](const fs::path& folder) { return std::ranges::distance(folder); });
    return ordered;
}

Status remove_installed_files(const InstalledApp& record, CommandRunner& runner) {
    std::vector<FileOp> removals;
    std::vector<fs::path> removed;
    for (const auto& [id, component] : record.components) {
        for (const std::string& file : component.files) removed.emplace_back(file);
        if (component.app_path) removed.emplace_back(*component.app_path);
    }
    for (const fs::path& path : removed) removals.push_back(FileOp::Remove{path});
    for (fs::path& folder : folders_to_tidy(removed, every_install_location(home_folder())))
        removals.push_back(FileOp::RemoveEmptyFolder{std::move(folder)});
    return apply_file_ops(std::move(removals), runner);
}

}  // namespace corvane
