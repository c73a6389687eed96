/*
 * Mounts a disk image under the work folder with hdiutil and hands the mounted folder to
 * install_app_from_folder. It then detaches the image whatever that install returned, and returns
 * that result unchanged.
 */
#include "install/install_disk_image.h"

#include <string>
#include <system_error>

#include "install/install_app_from_folder.h"
#include "install/work_folders.h"
#include "support/os_error.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

Result<InstalledComponent> install_disk_image(const fs::path& image, const Component& component, const fs::path& work,
                                              FileChanges& changes) {
    CommandRunner& runner = changes.runner();
    const fs::path mount = mount_point(work, component);
    std::error_code ec;
    // hdiutil needs the mount point to exist; a failure here returns before anything is attached,
    // so nothing needs detaching.
    fs::create_directories(mount, ec);
    if (ec) return fail(os_error(ec));

    const auto attached = runner.run({.program = "/usr/bin/hdiutil",
                                      .args = {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                                               mount.native(), image.native()},
                                      .capture_output = true});
    if (!attached) return fail(std::move(attached.error()));
    // hdiutil started but exited unsuccessfully; its captured error output, trimmed, becomes the
    // message.
    if (!attached->success())
        return fail("Couldn't open the disk image: " + std::string(trim_white_space(attached->err)));

    // ends_with_install because the mount disappears at the detach just below, before the caller
    // commits.
    auto installed = install_app_from_folder(mount, component, changes, FolderLife::ends_with_install);
    // A disk image left attached would hold the work folder and show up in Finder.
    (void)runner.run({.program = "/usr/bin/hdiutil", .args = {"detach", mount.native(), "-force"}});
    return installed;
}

}  // namespace corvane
