// The disk-image kind of installer: attach, install what it holds, detach.
#pragma once

#include <filesystem>

#include "install/file_changes.h"
#include "install/installed.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Attaches `image` read-only at work/"mnt-<id>" with "/usr/bin/hdiutil", installs its app or
// package with install_app_from_folder (what it stages is copied out of the image first where
// the administrator script will need it), and detaches it whatever happened (a failed detach
// goes unreported). Fails with the system's error when the mount point cannot be made or
// hdiutil cannot start, with "Couldn't open the disk image: <hdiutil's error output>" when
// the image does not attach, or with the error of install_app_from_folder.
[[nodiscard]] Result<InstalledComponent> install_disk_image(const std::filesystem::path& image,
                                                            const Component& component,
                                                            const std::filesystem::path& work, FileChanges& changes);

}  // namespace corvane
