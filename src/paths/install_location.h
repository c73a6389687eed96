// Install-location keys: the names that catalog map rules and detection paths use for the
// folders where the host applications look for the suite's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane {

// The folders a key stands for on this computer: one folder, or one per Blender version
// folder for the two Blender keys. Keys match exactly (case-sensitive, untrimmed). Folders are
// neither created nor checked for existence.
// Fails with "Couldn't find your home folder", the Blender set-up message, or
// `Unknown install location "key" in the catalog`.
[[nodiscard]] Result<std::vector<std::filesystem::path>> resolve_location(std::string_view key);

// The same with the home folder given (none: the user has no known home folder).
[[nodiscard]] Result<std::vector<std::filesystem::path>> resolve_location(
    std::string_view key, const std::optional<std::filesystem::path>& home);

// The folders of every key on this computer, Blender's for each of its version folders; none
// without a known home folder. The boundary below which an uninstall may tidy up folders.
std::vector<std::filesystem::path> every_install_location(const std::optional<std::filesystem::path>& home);

// The folder that changes at `path` are confined to: the outermost of `locations` that holds
// `path` or is `path`, so that a location nested in another (the Edit folders in Fusion's
// Templates) is never reached through a link that an install planted in the outer one. Nothing
// when `path` lies in none of them. Paths are compared by name, "." and ".." resolved.
std::optional<std::filesystem::path> confining_location(const std::filesystem::path& path,
                                                        const std::vector<std::filesystem::path>& locations);

}  // namespace corvane
