// Turning one downloaded release file into installed files.
#pragma once

#include <filesystem>

#include "install/file_changes.h"
#include "install/installed.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Installs `component` from `download`, using `work` (the caller's folder, which the caller
// removes) for unpacked archives ("unpacked-<id>") and mount points ("mnt-<id>"). By type:
//   - "files": install_files;
//   - "installer", by the download's extension: "dmg" attached with "/usr/bin/hdiutil",
//     installed with install_app_from_folder and always detached again; "pkg" run with
//     run_pkg_installer; "zip" unpacked and installed with install_app_from_folder.
// Every change outside `work` is staged in `changes`, which the caller commits, so an install
// of several components replaces the old version all at once or not at all; only a package
// runs at once. Blocks until every child process has ended, so it runs on a blocking worker
// thread.
// Fails, besides the errors of the steps, with "Unknown component type "<type>" in the
// catalog", "Don't know how to install a .<ext> file on Mac" and "Couldn't open the disk
// image: <hdiutil's error output>".
[[nodiscard]] Result<InstalledComponent> install_component(const Component& component,
                                                           const std::filesystem::path& download,
                                                           const std::filesystem::path& work, FileChanges& changes);

}  // namespace corvane
