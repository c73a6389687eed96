// The launcher's per-user data folder, ~/Library/Application Support/com.corvane.launcher,
// which holds settings.json, account.json, installed.json and catalog-cache.json.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.h"
#include "support/json_file.h"

namespace corvane {

// The folder, created with every missing parent. Fails with "unknown path" when the home
// folder cannot be determined, or with the system's text when the folder cannot be made.
Result<std::filesystem::path> app_data_folder();

// Writes "<stem>.json" in the data folder by the common rule (write_json_file), creating the
// folder first; either failure is the write's failure.
Status write_data_file(std::string_view stem, std::string_view text, WriteOptions options = {});

}  // namespace corvane
