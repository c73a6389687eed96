#include "install/installs_in_progress.h"

#include <mutex>
#include <set>
#include <utility>

namespace corvane {

namespace {

// The one place that knows which installs run; every command thread asks it.
struct Running {
    std::mutex mutex;
    std::set<std::string, std::less<>> ids;
};

Running& running() {
    static Running* state = new Running;  // outlives every worker thread
    return *state;
}

}  // namespace

Result<InstallInProgress> InstallInProgress::begin(std::string_view id, std::string_view name) {
    Running& state = running();
    std::lock_guard lock(state.mutex);
    if (!state.ids.emplace(id).second) return fail(std::string(name) + " is already being installed");
    return InstallInProgress(std::string(id));
}

InstallInProgress::InstallInProgress(InstallInProgress&& other) noexcept
    : id_(std::move(other.id_)), active_(std::exchange(other.active_, false)) {}

InstallInProgress::~InstallInProgress() {
    if (!active_) return;
    Running& state = running();
    std::lock_guard lock(state.mutex);
    state.ids.erase(id_);
}

}  // namespace corvane
