// The launcher's per-user data folder, ~/Library/Application Support/com.corvane.launcher,
// which holds settings.json, account.json, installed.json and catalog-cache.json.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace corvane {

// The folder, created with every missing parent. Fails with "unknown path" when the home
// folder cannot be determined, or with the system's text when the folder cannot be made.
[[nodiscard]] Result<std::filesystem::path> app_data_folder();

}  // namespace corvane
