// The answer of check_app: what the page shows about one catalog entry on this computer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json_record.h"

namespace corvane {

struct AppStatus {
    bool available = false;  // the entry's platforms are empty or hold "mac"
    bool installed = false;
    std::optional<std::string> installed_version;  // "unknown" when a found copy's version can't be read
    bool managed = false;                          // the launcher installed it (the registry has a record)
    bool needs_reinstall = false;                  // an install could not finish nor be taken back
    std::optional<std::string> latest_version;
    std::optional<std::string> release_notes;
    std::optional<std::string> published_at;
    bool update_available = false;
    std::vector<std::string> missing_assets;    // component labels without a file for this computer
    std::vector<std::string> requires_missing;  // host applications not found, as the catalog names them
    std::optional<std::string> error;           // why the release lookup failed
    bool operator==(const AppStatus&) const = default;
};

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<AppStatus> {
    static constexpr std::string_view name = "AppStatus";
    static constexpr auto fields = std::make_tuple(
        field<&AppStatus::available>("available"), field<&AppStatus::installed>("installed"),
        field<&AppStatus::installed_version>("installedVersion"), field<&AppStatus::managed>("managed"),
        field<&AppStatus::needs_reinstall>("needsReinstall"),
        field<&AppStatus::latest_version>("latestVersion"), field<&AppStatus::release_notes>("releaseNotes"),
        field<&AppStatus::published_at>("publishedAt"), field<&AppStatus::update_available>("updateAvailable"),
        field<&AppStatus::missing_assets>("missingAssets"), field<&AppStatus::requires_missing>("requiresMissing"),
        field<&AppStatus::error>("error"));
};

}  // namespace corvane::record
