#include "paths/app_folder.h"

#include <system_error>

#include "platform/system_root.h"

namespace corvane {

namespace fs = std::filesystem;

fs::path app_install_folder(std::string_view app_name) {
    return system_path(app_name == "Corvane.app" ? "/Applications" : "/Applications/Corvane");
}

std::optional<fs::path> find_installed_app(const std::optional<std::string>& app_name) {
    if (!app_name) return std::nullopt;
    for (const auto& candidate : {app_install_folder(*app_name) / *app_name, system_path("/Applications") / *app_name}) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace corvane
