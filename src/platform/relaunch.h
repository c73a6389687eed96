// Starting the application anew after its own update, in place of this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace corvane {

// How the relaunch goes for an executable: inside an application bundle (…/X.app/Contents/
// MacOS/exe) "/usr/bin/open -n -g X.app --args ARGS…" starts a new instance and this process
// ends with status 0; when that fails, or outside a bundle, this process replaces itself.
struct RelaunchPlan {
    std::optional<std::filesystem::path> bundle;  // the bundle to open, when there is one
    std::filesystem::path executable;             // what this process replaces itself with otherwise
};

// The bundle holding `executable`, and the program to run in its place: the bundle's
// CFBundleExecutable (read from Contents/Info.plist with "/usr/bin/plutil") in the same MacOS
// folder, else `executable` itself.
RelaunchPlan relaunch_plan(const std::filesystem::path& executable, CommandRunner& runner);

// The running program's path as it was started, and its start arguments after the program name.
// The path is the one it had then, as on a Mac, even after an update moved the running files
// aside to put the new version in their place.
std::filesystem::path own_executable();
std::vector<std::string> own_arguments();

// Relaunches the application with the same start arguments and ends this process. A
// replacement that fails ends the process with status 0 as well. Never returns.
[[noreturn]] void relaunch_application(CommandRunner& runner);

}  // namespace corvane
