// Installing a macOS installer package.
#pragma once

#include <filesystem>

#include "install/installed.h"
#include "platform/process.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Runs "/usr/sbin/installer -pkg <package> -target /" through apply_file_ops. A package always
// installs with administrator rights, so this always shows the password prompt; the result is
// apply_file_ops's.
[[nodiscard]] Status run_pkg_installer(const std::filesystem::path& package, CommandRunner& runner);

// Runs the package for `component`; the result names no files (the package keeps its own
// receipt) and the bundle that find_installed_app then finds, if any.
[[nodiscard]] Result<InstalledComponent> install_package(const std::filesystem::path& package,
                                                         const Component& component, CommandRunner& runner);

}  // namespace corvane
