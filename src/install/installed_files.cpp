/*
 * Turns recorded install paths into staged FileChanges removals, each confined to the folder it
 * may be removed within. Removals of the folders these leave empty are added after them.
 * remove_installed_files applies this to a whole record. prune_after_update applies it to the
 * files an update dropped, then trashes an application bundle that moved. Recorded files that
 * removal_folder maps to nothing are left alone.
 */
#include "install/installed_files.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "install/file_changes.h"
#include "install/lower_extension.h"
#include "install/move_to_trash.h"
#include "paths/install_location.h"
#include "platform/home.h"
#include "platform/system_root.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it, compared piece by piece.
bool within(const fs::path& inner, const fs::path& outer) {
    // Compared element by element, so "/a/bc" is not within "/a/b". "/a/b/c" is within "/a/b"
    // because mismatch runs off the end of the outer path.
    const auto [end, _] = std::ranges::mismatch(outer, inner);
    return end == outer.end();
}

// The removals of `paths`, each within its removal folder, then the tidying of the folders they
// may leave empty; paths outside every install folder are left out here and told to `outside`.
std::vector<FileOp> removals_with_tidying(const std::vector<fs::path>& paths, const std::vector<fs::path>& locations,
                                          std::vector<fs::path>* outside) {
    std::vector<FileOp> ops;
    std::vector<fs::path> removed;
    for (const fs::path& path : paths) {
        const auto folder = removal_folder(path, locations);
        if (!folder) {
            if (outside) outside->push_back(path);
            continue;
        }
        // Normalised paths are kept so folders_to_tidy walks parents free of "." and ".." pieces.
        removed.push_back(path.lexically_normal());
        ops.push_back(FileOp::Remove{removed.back(), *folder});
    }
    // Folder tidying is appended after every removal and deepest first, so each folder is reached
    // only after what was inside it.
    for (fs::path& folder : folders_to_tidy(removed, locations)) {
        const auto confined = confining_location(folder, locations);
        if (confined) ops.push_back(FileOp::RemoveEmptyFolder{std::move(folder), *confined});
    }
    return ops;
}

}  // namespace

std::optional<fs::path> removal_folder(const fs::path& path, const std::vector<fs::path>& locations) {
    fs::path normal = path.lexically_normal();
    // A trailing separator leaves an empty filename; dropping it lets "/X/Tool.app/" be judged
    // like "/X/Tool.app".
    if (!normal.has_filename()) normal = normal.parent_path();
    // An install location itself is never a removal target, only what lies below it.
    if (auto location = confining_location(normal, locations); location && normal != location->lexically_normal())
        return location;
    const fs::path applications = system_path("/Applications");
    // Outside the install locations, only a direct child of Applications ending in .app qualifies.
    // "/Applications/Tool.app" does, but "/Applications/Sub/Tool.app" does not.
    if (normal.parent_path() == applications && lower_extension(normal) == "app") return applications;
    return std::nullopt;
}

std::vector<FileOp> stale_file_removals(const InstalledApp& old, const std::set<std::string>& keep,
                                        const std::vector<fs::path>& locations) {
    std::vector<FileOp> removals;
    // Only `files` lists are read, never app_path, so application bundles never appear among these
    // removals.
    for (const auto& [id, component] : old.components)
        for (const std::string& file : component.files)
            if (!keep.contains(file))
                if (const auto folder = removal_folder(file, locations))
                    removals.push_back(FileOp::Remove{fs::path(file).lexically_normal(), *folder});
    return removals;
}

void prune_after_update(const InstalledApp& old, const InstalledApp& installed, CommandRunner& runner) {
    std::set<std::string> keep;
    // Files are compared as exact strings, so a file recorded under a different spelling of its
    // path counts as stale.
    for (const auto& [id, component] : installed.components) keep.insert(component.files.begin(), component.files.end());
    std::vector<fs::path> stale;
    for (const auto& [id, component] : old.components)
        for (const std::string& file : component.files)
            if (!keep.contains(file)) stale.emplace_back(file);
    if (!stale.empty()) {
        // A staging failure skips the commit, and a commit failure is ignored.
        FileChanges changes(runner);
        if (changes.stage(removals_with_tidying(stale, every_install_location(home_folder()), nullptr)))
            (void)changes.commit();
    }

    // Second pass, for components whose application moved. The old bundle is trashed only when
    // both bundles exist, the paths differ and the old one ends in .app. This step does not
    // consult removal_folder.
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

std::vector<fs::path> folders_to_tidy(const std::vector<fs::path>& removed, const std::vector<fs::path>& locations) {
    // keeps: the folder is a location or an ancestor of one. below_a_location: the folder is a
    // location or lies under one.
    const auto keeps = [&](const fs::path& folder) {
        return std::ranges::any_of(locations, [&](const fs::path& location) { return within(location, folder); });
    };
    const auto below_a_location = [&](const fs::path& folder) {
        return std::ranges::any_of(locations, [&](const fs::path& location) { return within(folder, location); });
    };
    std::set<fs::path> folders;
    // Walks up from each removed path's parent and stops at the root, at a folder outside every
    // location, or at a location or its ancestor. For example, removing L/a/b/f with location L
    // yields L/a/b and L/a, and stops at L.
    for (const fs::path& path : removed)
        for (fs::path folder = path.parent_path(); folder.has_relative_path() && below_a_location(folder) && !keeps(folder);
             folder = folder.parent_path())
            folders.insert(folder);
    // The set has already merged folders shared by several removed paths.
    std::vector<fs::path> ordered(folders.begin(), folders.end());
    // A folder's own folders come after it, so each is looked at once the ones inside it went.
    std::ranges::stable_sort(ordered, std::ranges::greater{},
                             [](const fs::path& folder) { return std::ranges::distance(folder); });
    return ordered;
}

Result<std::vector<fs::path>> remove_installed_files(const InstalledApp& record, CommandRunner& runner) {
    std::vector<fs::path> paths;
    // Unlike the stale-file pass, application paths are removed here too.
    for (const auto& [id, component] : record.components) {
        for (const std::string& file : component.files) paths.emplace_back(file);
        if (component.app_path) paths.emplace_back(*component.app_path);
    }
    std::vector<fs::path> left_alone;
    FileChanges changes(runner);
    auto staged = changes.stage(removals_with_tidying(paths, every_install_location(home_folder()), &left_alone));
    if (!staged) return fail(std::move(staged.error()));
    // A commit failure returns only the error and drops the left-alone list.
    if (auto done = changes.commit(); !done) return fail(std::move(done.error()));
    // Paths the commit skipped are appended after those that lie outside every install folder.
    left_alone.insert(left_alone.end(), changes.skipped().begin(), changes.skipped().end());
    return left_alone;
}

}  // namespace corvane
