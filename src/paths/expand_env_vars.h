// Paths as the catalog writes them: with references to environment variables and a leading
// "~/" for the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Replaces, left to right, every "%NAME%" whose NAME is ASCII letters, digits, "_", "(" and ")"
// by the variable's value when it is set and valid UTF-8 (the value is not expanded further);
// other references stay as they are, percent signs included. Then a leading "~/" becomes the
// home folder when one is known.
std::filesystem::path expand_env_vars(std::string_view text);

// The first candidate that exists (links followed) after expand_env_vars, as this computer's own
// path (local_path); none when no candidate exists.
std::optional<std::filesystem::path> first_existing_path(const std::vector<std::string>& candidates);

}  // namespace corvane
