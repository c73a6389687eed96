// The check_app command: for one catalog entry, whether it runs here, whether and in which
// version it is installed, which host applications it lacks, its latest release and whether
// that is an update, and which components have no file for this computer.
#pragma once

#include "command/command.h"
#include "install/app_status.h"
#include "install/installed_summary.h"
#include "platform/process.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Fails only when no HTTP client can be built or an asset pattern does not compile; a failed
// release lookup is part of the answer (`error`). The installed registry comes from `registry`,
// which the checks of one refresh share.
[[nodiscard]] Result<AppStatus> check_app(const AppEntry& entry, InstalledSummary& registry, CommandRunner& runner);

CommandAnswer check_app(const CommandCall& call, InstalledSummary& registry);

}  // namespace corvane
