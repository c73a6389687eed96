// The application (or installer package) inside a mounted disk image or an unpacked zip.
#pragma once

#include <filesystem>
#include <optional>

#include "install/file_changes.h"
#include "install/installed.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Whether the folder an app is installed from outlasts the commit (an unpacked archive in the
// work folder) or goes with the install step (a disk image, detached at its end).
enum class FolderLife { outlasts_install, ends_with_install };

// Looks at the two top levels of `folder` (links ignored) for application bundles and
// installer packages. An application wins: the one named by the component's `appName`, else
// the first listed; it replaces the copy in its install folder (app_install_folder), an older
// copy directly in "/Applications" is removed (both staged in `changes`), and once they are in
// place the brand folder gets the launcher's icon, once. The result names the bundle.
// Otherwise the first package runs at once through run_pkg_installer (a package cannot wait
// beside the old version), and the result names the bundle find_installed_app then finds, if
// any. Fails with "Couldn't find an app or installer inside the download", "Bad app name", or
// the error of FileChanges::stage or run_pkg_installer.
[[nodiscard]] Result<InstalledComponent> install_app_from_folder(const std::filesystem::path& folder,
                                                                 const Component& component, FileChanges& changes,
                                                                 FolderLife life);

// The same with the launcher's executable given, which tells where the brand folder's icon
// comes from (none: no icon).
[[nodiscard]] Result<InstalledComponent> install_app_from_folder(
    const std::filesystem::path& folder, const Component& component,
    const std::optional<std::filesystem::path>& launcher_executable, FileChanges& changes, FolderLife life);

}  // namespace corvane
