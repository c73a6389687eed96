// The launcher's icon on the brand folder "/Applications/Corvane", so that Finder shows the
// suite's folder as the suite's.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/process.h"

namespace corvane {

// Gives `app_folder` the launcher bundle's icon with an AppKit script run by
// "/usr/bin/osascript", when `app_folder` is the brand folder, exists, and has no custom icon
// yet (no "Icon\r" file in it). The launcher bundle is the third ancestor of
// `launcher_executable` (…/X.app/Contents/MacOS/x) and must end in ".app"; with no executable,
// or one outside a bundle, nothing happens. Never fails: an icon is a nicety.
void give_brand_folder_icon(const std::filesystem::path& app_folder,
                            const std::optional<std::filesystem::path>& launcher_executable, CommandRunner& runner);

}  // namespace corvane
