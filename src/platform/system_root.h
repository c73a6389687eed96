// Where the macOS system paths live. On macOS the root is "/" itself; on Linux the tools and
// folders of a macOS system are simulated below a folder of ours, so every absolute system path
// (/Applications, /Library, /usr/bin/…) goes through here.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane {

// The simulated system root: CORVANE_SYSTEM_ROOT when set and not empty, else the build's
// sysroot folder. Empty on macOS.
std::filesystem::path system_root();

// The path standing for the absolute macOS path `mac_path` ("/usr/bin/ditto", "/Library/…").
std::filesystem::path system_path(std::string_view mac_path);

// The same below an explicit root; an empty root leaves the macOS path as it is. Text that
// must come out the same on every build (the administrator script) is checked through this.
std::filesystem::path system_path(std::string_view mac_path, const std::filesystem::path& root);

// A path as the catalog writes it for macOS (a launch path, the editor's bundle), made this
// computer's own: an absolute path in one of the system's top-level folders (/Applications,
// /Library, /System, /Users, /Volumes, /private, /usr, /bin, /sbin) stands below the system
// root; any other path, and one already below the root, stays as it is.
std::filesystem::path local_path(const std::filesystem::path& mac_path);

}  // namespace corvane
