#include "platform/system_root.h"

#include <cstdlib>

namespace corvane {

std::filesystem::path system_root() {
#ifdef __APPLE__
    return {};
#else
    if (const char* root = std::getenv("CORVANE_SYSTEM_ROOT"); root && *root) return root;
    return CORVANE_BUILD_SYSROOT;
#endif
}

std::filesystem::path system_path(std::string_view mac_path) { return system_path(mac_path, system_root()); }

std::filesystem::path system_path(std::string_view mac_path, const std::filesystem::path& root) {
    if (root.empty()) return std::filesystem::path(mac_path);
    // Appending an absolute path would replace the root, so join the text instead.
    return std::filesystem::path(root.native() + std::string(mac_path));
}

}  // namespace corvane
