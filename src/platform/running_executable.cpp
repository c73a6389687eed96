/*
 * Reads the running program's path from the /proc/self/exe link, giving none when the link is
 * unreadable or empty.
 */
#include "platform/running_executable.h"

#include <system_error>

namespace corvane {

std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace corvane
