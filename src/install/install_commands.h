// The commands that act on one catalog entry's files: install_app (also reinstall and update),
// download_installers (saves the release's files to ~/Downloads/Corvane/<name>) and
// uninstall_app. Each runs as one task; installs and removals run as jobs on the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "command/app_handle.h"
#include "command/command.h"
#include "install/component_installer.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Installs every component of the entry that has a file pattern for this computer from the
// entry's latest release, records the install in installed.json (replacing the entry's record
// and those under its former ids) and returns the installed version. Progress: per component
// "download", the download's bytes, "install"; then "done". A failure midway keeps what was
// installed before it, records nothing and sends no "done"; the temporary folder goes in every
// case, and work folders left by installs that were killed go at the next install. While one
// install of the entry runs, another fails with "{name} is already being installed".
[[nodiscard]] Result<std::string> install_app(AppHandle& app, const AppEntry& entry, const InstallTools& tools);

// Saves the release's files for "mac" and then each other platform of the entry into
// ~/Downloads/Corvane/<entry name>, each file once, sends "done", reveals the first saved file
// and returns the saved paths in order. Fails with "This release has no files to download yet"
// when nothing matched.
[[nodiscard]] Result<std::vector<std::string>> download_installers(AppHandle& app, const AppEntry& entry);

// Removes the files the registry recorded for the entry and then its record, whatever the
// entry's catalog values; without a record, moves the application bundle the entry names to the
// Trash, once check_catalog_values has passed the entry. Returns the message for the user.
[[nodiscard]] Result<std::string> uninstall_app(const AppEntry& entry, const InstallTools& tools);

// The saved-files folder of download_installers for an entry name: the name is used as one
// folder name ("/" becomes "-", and "." or ".." become "_"), so a catalog cannot point it
// elsewhere.
std::filesystem::path saved_files_folder(const std::filesystem::path& home, std::string_view entry_name);

CommandAnswer install_app(const CommandCall& call);
CommandAnswer download_installers(const CommandCall& call);
CommandAnswer uninstall_app(const CommandCall& call);

}  // namespace corvane
