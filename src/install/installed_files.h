// Removing what an install recorded: all of it on uninstall, and after a reinstall or update
// what the new version no longer installs.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "install/file_op.h"
#include "install/installed.h"
#include "platform/process.h"
#include "support/error.h"

namespace corvane {

// A Remove for every file of `old` (components in map order, files in order) not in `keep`.
// Application paths are never among them.
std::vector<FileOp> stale_file_removals(const InstalledApp& old, const std::set<std::string>& keep);

// After a reinstall or update: removes the old record's files that the new one does not list,
// and moves an application bundle that moved elsewhere to the Trash once the new one exists.
// Every failure is swallowed: the new version is installed either way.
void prune_after_update(const InstalledApp& old, const InstalledApp& installed, CommandRunner& runner);

// Removes every recorded file and application bundle of the record in one apply_file_ops call
// (with its administrator fallback), also when there is nothing to remove.
[[nodiscard]] Status remove_installed_files(const InstalledApp& record, CommandRunner& runner);

}  // namespace corvane
