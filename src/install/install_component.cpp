/*
 * Dispatches one downloaded component to the code that installs it. The catalog's `type` picks the
 * "files" or "installer" path. For an installer, the download's extension then picks a disk image,
 * a package or a zipped app. Disk images, zips and files unpack or mount only inside `work` and
 * stage their changes in the shared FileChanges. The package path receives only the runner.
 */
#include "install/install_component.h"

#include "install/install_app_from_folder.h"
#include "install/install_disk_image.h"
#include "install/install_files.h"
#include "install/lower_extension.h"
#include "install/run_pkg_installer.h"
#include "install/work_folders.h"
#include "install/zip/unpack_zip.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

[[nodiscard]] Result<InstalledComponent> install_zipped_app(const fs::path& archive, const Component& component,
                                                            const fs::path& work, FileChanges& changes) {
    // This folder stays until the caller removes `work`, unlike a disk image's mount, which is
    // detached before the caller commits; hence outlasts_install.
    const fs::path unpacked = unpack_folder(work, component);
    if (auto done = unpack_zip(archive, unpacked); !done) return fail(std::move(done.error()));
    return install_app_from_folder(unpacked, component, changes, FolderLife::outlasts_install);
}

[[nodiscard]] Result<InstalledComponent> install_installer(const Component& component, const fs::path& download,
                                                           const fs::path& work, FileChanges& changes) {
    // A download whose extension matches none of the three, for example ".exe", fails with that
    // extension named in the message.
    const std::string extension = lower_extension(download);
    if (extension == "dmg") return install_disk_image(download, component, work, changes);
    if (extension == "pkg") return install_package(download, component, changes.runner());
    if (extension == "zip") return install_zipped_app(download, component, work, changes);
    return fail("Don't know how to install a ." + extension + " file on Mac");
}

}  // namespace

Result<InstalledComponent> install_component(const Component& component, const fs::path& download,
                                             const fs::path& work, FileChanges& changes) {
    // Type strings are matched exactly, so any other spelling falls through to the unknown-type
    // failure.
    if (component.type == "files") return install_files(component, download, work, changes);
    if (component.type == "installer") return install_installer(component, download, work, changes);
    return fail("Unknown component type \"" + component.type + "\" in the catalog");
}

}  // namespace corvane
