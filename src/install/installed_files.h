// Removing what an install recorded: all of it on uninstall, and after a reinstall or update
// what the new version no longer installs.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/file_op.h"
#include "install/installed.h"
#include "platform/process.h"
#include "support/error.h"

namespace corvane {

// The folder a recorded path may be removed within: the outermost install location that holds
// it, or "/Applications" for an application bundle right inside it. Nothing for a path that
// lies anywhere else, which the launcher never installs and so never removes, whatever the
// registry says.
std::optional<std::filesystem::path> removal_folder(const std::filesystem::path& path,
                                                    const std::vector<std::filesystem::path>& locations);

// A Remove for every file of `old` (components in map order, files in order) not in `keep`,
// each within its removal_folder; files outside every install folder get none. Application
// paths are never among them.
std::vector<FileOp> stale_file_removals(const InstalledApp& old, const std::set<std::string>& keep,
                                        const std::vector<std::filesystem::path>& locations);

// After a reinstall or update: removes the old record's files that the new one does not list
// and the folders that left empty, and moves an application bundle that moved elsewhere to the
// Trash once the new one exists. Every failure is swallowed: the new version is installed
// either way.
void prune_after_update(const InstalledApp& old, const InstalledApp& installed, CommandRunner& runner);

// The folders that removing `removed` may leave empty, deepest first: each path's parent folders
// that lie strictly below one of `locations` and are neither one of them nor hold one. Paths
// outside every location give none, so only folders an install made below a location are
// ever named.
std::vector<std::filesystem::path> folders_to_tidy(const std::vector<std::filesystem::path>& removed,
                                                   const std::vector<std::filesystem::path>& locations);

// Removes every recorded file and application bundle of the record, and after them the folders
// that this left empty below the install locations, as one change (with its administrator
// fallback), also when there is nothing to remove. Returns the recorded paths it left alone
// because they lie outside every install folder or are reached only through a link.
[[nodiscard]] Result<std::vector<std::filesystem::path>> remove_installed_files(const InstalledApp& record,
                                                                                CommandRunner& runner);

}  // namespace corvane
