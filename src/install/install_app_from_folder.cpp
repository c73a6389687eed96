/*
 * Finds an application bundle or installer package within two levels of a folder and installs it.
 * A bundle is staged in the given FileChanges as one list: the removal and the copy at its
 * install-folder target, and the removal of an older copy in /Applications. The brand folder's
 * icon is queued to run only after a successful commit. A package is not staged: install_package
 * runs it at once with the change's runner.
 */
#include "install/install_app_from_folder.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "install/brand_folder_icon.h"
#include "install/lower_extension.h"
#include "install/run_pkg_installer.h"
#include "install/walk_folder.h"
#include "paths/app_folder.h"
#include "platform/relaunch.h"
#include "platform/system_root.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Images keep the app at the top or one folder down; deeper lie the bundles' own insides.
constexpr int kSearchDepth = 2;

// Both lists keep the order in which walk_folder meets the entries, which decides the fallback
// choices below.
struct Candidates {
    std::vector<fs::path> apps;
    std::vector<fs::path> packages;
};

Candidates find_candidates(const fs::path& folder) {
    Candidates found;
    // What cannot be read cannot be installed; the search goes on without it.
    (void)walk_folder(folder, kSearchDepth, WalkErrors::skip, [&](const WalkedEntry& entry) {
        // Disk images carry a link to /Applications beside the app, for dragging.
        if (entry.type == fs::file_type::symlink) return false;
        // Compared in lower case, so "Tool.APP" counts as a bundle and "Setup.MPKG" as a package.
        const std::string extension = lower_extension(entry.path);
        if (extension == "app") found.apps.push_back(entry.path);
        if (extension == "pkg" || extension == "mpkg") found.packages.push_back(entry.path);
        return true;
    });
    return found;
}

// Requires a non-empty `apps`, which the caller checks. The name must equal the bundle's whole
// file name, extension included; with no match the first found wins.
const fs::path& choose_app(const std::vector<fs::path>& apps, const Component& component) {
    if (component.app_name) {
        const auto named = std::ranges::find_if(apps, [&](const fs::path& app) { return app.filename() == *component.app_name; });
        if (named != apps.end()) return *named;
    }
    return apps.front();
}

[[nodiscard]] Result<InstalledComponent> install_app_bundle(const fs::path& bundle,
                                                            const std::optional<fs::path>& launcher_executable,
                                                            FileChanges& changes, FolderLife life) {
    const fs::path name = bundle.filename();
    if (name.empty()) return fail("Bad app name");
    const fs::path folder = app_install_folder(name.native());
    const fs::path target = folder / name;
    // Remove and Copy of the same target sit in one list, so stage folds the removal into the copy
    // instead of deleting first.
    std::vector<FileOp> ops = {FileOp::Remove{target, folder}, FileOp::Copy{bundle, target, folder}};
    const fs::path applications = system_path("/Applications");
    const fs::path older = applications / name;
    std::error_code ec;
    // Skipped when /Applications is the install folder itself; an error from exists counts as
    // absent.
    if (older != target && fs::exists(older, ec)) ops.emplace_back(FileOp::Remove{older, applications});
    // A disk image's folder vanishes before the commit, so stage must first hold the sources of
    // copies left to the administrator script.
    if (auto staged = changes.stage(std::move(ops), life == FolderLife::ends_with_install); !staged)
        return fail(std::move(staged.error()));

    // The folder and launcher are captured by value; the runner is the change's own reference.
    changes.after_commit([folder, launcher_executable, &runner = changes.runner()] {
        give_brand_folder_icon(folder, launcher_executable, runner);
    });
    return InstalledComponent{.files = {}, .app_path = to_valid_utf8(target.native())};
}

}  // namespace

Result<InstalledComponent> install_app_from_folder(const fs::path& folder, const Component& component,
                                                   FileChanges& changes, FolderLife life) {
    std::optional<fs::path> launcher;
    // An empty executable path leaves the launcher unset, so no icon is given.
    if (auto executable = own_executable(); !executable.empty()) launcher = std::move(executable);
    return install_app_from_folder(folder, component, launcher, changes, life);
}

Result<InstalledComponent> install_app_from_folder(const fs::path& folder, const Component& component,
                                                   const std::optional<fs::path>& launcher_executable,
                                                   FileChanges& changes, FolderLife life) {
    const Candidates found = find_candidates(folder);
    // Any bundle takes precedence over packages; only the first package is ever run.
    if (!found.apps.empty())
        return install_app_bundle(choose_app(found.apps, component), launcher_executable, changes, life);
    if (found.packages.empty()) return fail("Couldn't find an app or installer inside the download");
    return install_package(found.packages.front(), component, changes.runner());
}

}  // namespace corvane
