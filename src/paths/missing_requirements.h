// The host applications a tool needs that this computer lacks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// DaVinci Resolve's application bundle, "/Applications/DaVinci Resolve/DaVinci Resolve.app",
// when it is there; none otherwise.
std::optional<std::filesystem::path> davinci_resolve_app();

// The names of `requires`, in order and as written, whose host application is not found:
// DaVinci Resolve ("resolve", "davinci resolve" in any letter case) when its bundle is not in
// "/Applications/DaVinci Resolve", Blender ("blender") when it has no version folder. Other
// names are never reported.
std::vector<std::string> missing_requirements(const std::vector<std::string>& requires_);

}  // namespace corvane
