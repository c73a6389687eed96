/*
 * Installs a package by handing apply_file_ops a single Run of the system installer that targets
 * the root volume, then looks for the component's app bundle.
 */
#include "install/run_pkg_installer.h"

#include "install/apply_file_ops.h"
#include "paths/app_folder.h"
#include "platform/system_root.h"
#include "support/unicode.h"

namespace corvane {

Status run_pkg_installer(const std::filesystem::path& package, CommandRunner& runner) {
    return apply_file_ops({FileOp::Run{.program = system_path("/usr/sbin/installer"),
                                       .args = {"-pkg", to_valid_utf8(package.native()), "-target", "/"}}},
                          runner);
}

Result<InstalledComponent> install_package(const std::filesystem::path& package, const Component& component,
                                           CommandRunner& runner) {
    if (auto installed = run_pkg_installer(package, runner); !installed) return fail(std::move(installed.error()));
    // The bundle search runs only after the installer succeeded. When it finds nothing, app_path
    // stays empty and the install still counts as done.
    const auto app = find_installed_app(component);
    return InstalledComponent{.files = {}, .app_path = app ? std::optional(to_valid_utf8(app->native())) : std::nullopt};
}

}  // namespace corvane
