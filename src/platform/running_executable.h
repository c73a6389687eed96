// Where the running program lives, which tells where the launcher's bundle is.
#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// The running program's absolute path, when the system tells it.
std::optional<std::filesystem::path> running_executable();

}  // namespace corvane
