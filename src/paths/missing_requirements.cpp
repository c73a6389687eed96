/*
 * Decides which named host applications are absent: Resolve by its bundle path, Blender by its
 * version folders; any other name counts as present.
 */
#include "paths/missing_requirements.h"

#include "paths/blender_version_dirs.h"
#include "paths/expand_env_vars.h"
#include "support/unicode.h"

namespace corvane {
namespace {

bool is_missing(const std::string& name) {
    // Full lower-casing, so "DaVinci Resolve" and "RESOLVE" both match; surrounding spaces still
    // prevent a match.
    const std::string key = to_lower_full(name);
    if (key == "resolve" || key == "davinci resolve")
        return !davinci_resolve_app();
    if (key == "blender") return blender_version_dirs().empty();
    return false;
}

}  // namespace

std::optional<std::filesystem::path> davinci_resolve_app() {
    return first_existing_path({"/Applications/DaVinci Resolve/DaVinci Resolve.app"});
}

std::vector<std::string> missing_requirements(const std::vector<std::string>& requires_) {
    std::vector<std::string> missing;
    for (const std::string& name : requires_)
        if (is_missing(name)) missing.push_back(name);
    return missing;
}

}  // namespace corvane
