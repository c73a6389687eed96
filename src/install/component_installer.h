// What the install commands need from the system: a runner for child processes, and the step
// that puts one downloaded component into place. Tests replace either.
#pragma once

#include <filesystem>
#include <functional>

#include "install/file_changes.h"
#include "install/installed.h"
#include "platform/process.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Installs `component` from the downloaded file, using `work` for unpacked trees and mount
// points, its changes staged in `changes` for the caller to commit. Runs on a blocking thread.
using ComponentInstaller =
    std::function<Result<InstalledComponent>(const Component& component, const std::filesystem::path& download,
                                             const std::filesystem::path& work, FileChanges& changes)>;

struct InstallTools {
    CommandRunner& runner;
    ComponentInstaller install_component;
};

// The real ones: system_runner() and install_component over it.
InstallTools system_install_tools();

}  // namespace corvane
