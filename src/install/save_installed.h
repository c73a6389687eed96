// Writing the installed registry, and changing it without losing another command's change.
#pragma once

#include <functional>

#include "install/installed.h"
#include "support/error.h"

namespace corvane {

// Writes the whole registry as installed.json by the common write rule (a temporary file, then
// a rename). A failure is the system's text; installed.json then keeps its previous content.
[[nodiscard]] Status save_installed(const Installed& registry);

// Reads the registry as the file holds it now, lets `change` edit it and saves it, all while
// holding the process's registry lock and the advisory lock "installed.lock" in the data
// folder, so two commands that finish together both count, in this process or in two. A file
// that does not read as a registry is kept as "installed.json.damaged-<seconds>" before the
// new one replaces it; when it cannot be kept, nothing is written.
[[nodiscard]] Status update_installed(const std::function<void(Installed&)>& change);

// Whole seconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
std::uint64_t unix_now();

}  // namespace corvane
