// The user's Blender version folders (~/Library/Application Support/Blender/<version>).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace corvane {

// The folders (symbolic links to folders included) inside the user's Blender support folder
// whose UTF-8 name begins with an ASCII digit, as full paths sorted by name in byte order
// (so "4.10" precedes "4.2"). Never fails: no home, no Blender folder or an unreadable one
// give an empty list.
std::vector<std::filesystem::path> blender_version_dirs();

// The same below the given home folder (none: no home folder is known).
std::vector<std::filesystem::path> blender_version_dirs(const std::optional<std::filesystem::path>& home);

}  // namespace corvane
