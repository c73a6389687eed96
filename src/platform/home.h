// The user's home folder.
#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// HOME when it is set and not empty, else the home directory of the current user from the
// system's user database; none when neither is known.
std::optional<std::filesystem::path> home_folder();

}  // namespace corvane
