/*
 * Picks the install folder for a bundle name and finds an installed bundle, trying its install
 * folder before plain "/Applications"; every path passes through system_path.
 */
#include "paths/app_folder.h"

#include <system_error>

#include "platform/system_root.h"
#include "support/product.h"

namespace corvane {

namespace fs = std::filesystem;

fs::path app_install_folder(std::string_view app_name) {
    return system_path(app_name == product::kAppBundle ? "/Applications" : "/Applications/Corvane");
}

std::optional<fs::path> find_installed_app(const Component& component) {
    const auto& name = component.app_name;
    if (!name) return std::nullopt;
    // For the launcher's own bundle name both candidates are the same path, so that path is
    // checked twice.
    for (const auto& candidate : {app_install_folder(*name) / *name, system_path("/Applications") / *name}) {
        std::error_code ec;
        // An error, such as a folder that cannot be read, counts as not existing and moves on to
        // the next candidate.
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace corvane
