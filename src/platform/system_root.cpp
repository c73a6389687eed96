/*
 * Maps absolute macOS paths onto the simulated system root. On macOS the root is empty and paths
 * pass through unchanged; elsewhere the root comes from the environment or the build.
 */
#include "platform/system_root.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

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

std::filesystem::path local_path(const std::filesystem::path& mac_path) {
    static constexpr std::array<std::string_view, 9> system_folders = {
        "Applications", "Library", "System", "Users", "Volumes", "private", "usr", "bin", "sbin"};
    const std::filesystem::path root = system_root();
    if (root.empty() || !mac_path.is_absolute()) return mac_path;
    // Already this computer's own (the install locations and the registry hold such paths).
    const auto root_end = std::ranges::mismatch(root, mac_path).in1;
    if (root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty())) return mac_path;
    // Only the first folder after "/" decides. With root "/sim", "/usr/bin/ditto" becomes
    // "/sim/usr/bin/ditto", while "/opt/x" stays as it is.
    auto first = std::next(mac_path.begin());
    if (first == mac_path.end() || std::ranges::find(system_folders, first->native()) == system_folders.end())
        return mac_path;
    return system_path(mac_path.native(), root);
}

}  // namespace corvane
