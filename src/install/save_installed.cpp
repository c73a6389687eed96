#include "install/save_installed.h"

#include <chrono>
#include <mutex>

#include "catalog/local_file.h"

namespace corvane {

Status save_installed(const Installed& registry) { return write_local_file(kInstalledStem, registry); }

Status update_installed(const std::function<void(Installed&)>& change) {
    std::lock_guard lock(installed_registry_lock());
    Installed registry = read_installed();
    change(registry);
    return save_installed(registry);
}

std::uint64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace corvane
