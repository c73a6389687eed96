// The entries this process is installing right now. Two installs of one entry would race on the
// same files and on its record, so the second is refused while the first runs.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane {

// Marks an entry as being installed for as long as it lives.
class InstallInProgress {
public:
    // Fails with "{name} is already being installed" while another install of `id` runs.
    [[nodiscard]] static Result<InstallInProgress> begin(std::string_view id, std::string_view name);

    InstallInProgress(InstallInProgress&& other) noexcept;
    InstallInProgress& operator=(InstallInProgress&&) = delete;
    ~InstallInProgress();

private:
    explicit InstallInProgress(std::string id) : id_(std::move(id)) {}
    std::string id_;
    bool active_ = true;
};

}  // namespace corvane
