// Moving an item to the Trash through Finder, as a user would.
#pragma once

#include <filesystem>

#include "platform/process.h"
#include "support/error.h"

namespace corvane {

// Runs "/usr/bin/osascript -e 'tell application "Finder" to delete (POSIX file "<path>")'", the
// path escaped for the AppleScript string. Fails with the system's text when osascript cannot
// start, or with "Couldn't move it to the Trash: <its error output>".
[[nodiscard]] Status move_to_trash(const std::filesystem::path& path, CommandRunner& runner);

}  // namespace corvane
