/*
 * Builds the AppStatus of one catalog entry. Availability and missing host applications are always
 * filled in; web entries and entries in development stop there. Otherwise the latest release is
 * looked up when the entry names a repository, then the installed copy is detected from the shared
 * registry, and finally the release fields, missing assets and update flag are derived. A failed
 * lookup is reported in `error`; only a failure to set up access or to match an asset pattern
 * fails the call.
 */
#include "install/check_app.h"

#include "catalog/api_access.h"
#include "catalog/settings.h"
#include "command/answers.h"
#include "command/entry_argument.h"
#include "github/asset_choice.h"
#include "github/release_lookup.h"
#include "github/version.h"
#include "install/detect_installed.h"
#include "paths/missing_requirements.h"
#include "platform/http_client.h"
#include "support/product.h"

namespace corvane {
namespace {

// Labels of the components that have a pattern for this computer and no matching file.
[[nodiscard]] Result<std::vector<std::string>> missing_assets(const AppEntry& entry, const Release& release) {
    std::vector<std::string> labels;
    for (const Component& component : entry.components) {
        // A component with no pattern for this platform has no file to miss, so it is skipped
        // rather than listed.
        auto pattern = asset_pattern(component, product::kPlatform);
        if (!pattern) continue;
        auto asset = find_asset(release.assets, *pattern);
        // Here find_asset's own failure ends the whole check, while an empty result only adds the
        // label.
        if (!asset) return fail(std::move(asset.error()));
        if (!*asset) labels.push_back(component.label);
    }
    return labels;
}

}  // namespace

Result<AppStatus> check_app(const AppEntry& entry, InstalledSummary& registry, CommandRunner& runner) {
    AppStatus status;
    status.available = runs_here(entry);
    status.requires_missing = missing_requirements(entry.requires_);
    if (entry.kind == "web" || entry.status == "development") return status;

    // The release lookup comes before the detection: while the checks of a refresh wait on the
    // network, the one that reaches the registry first reads it for all of them.
    std::optional<Result<LatestRelease>> latest;
    if (entry.repo) {
        auto access = release_access(read_settings());
        // Failing to get release access, including reading settings, fails the check rather than
        // setting `error`.
        if (!access) return fail(std::move(access.error()));
        auto& [client, token] = *access;
        latest = latest_release(client, entry, *entry.repo, token);
    }

    // The registry is read only after the lookup has returned.
    const Detection detection = detect_installed(entry, *registry.current(), runner);
    status.installed = detection.installed;
    status.installed_version = detection.version;
    status.managed = detection.managed;
    status.needs_reinstall = detection.needs_reinstall;
    // Without a repository only the detection is reported.
    if (!latest) return status;
    if (!*latest) {
        status.error = error_text(std::move(latest->error()));
        return status;
    }

    if (status.available) {
        auto missing = missing_assets(entry, (*latest)->release);
        if (!missing) return fail(std::move(missing.error()));
        status.missing_assets = std::move(*missing);
    }
    const auto& installed = status.installed_version;
    // An update needs a readable installed version: for example, installed "1.2" against latest
    // "v1.3.0" normalises to "1.2.0" and "1.3.0", which gives true.
    status.update_available =
        status.available && installed && *installed != "unknown" && is_newer((*latest)->version, *installed);
    // The version is moved out only after is_newer has read it.
    status.latest_version = std::move((*latest)->version);
    status.release_notes = std::move((*latest)->release.body);
    status.published_at = std::move((*latest)->release.published_at);
    return status;
}

CommandAnswer check_app(const CommandCall& call, InstalledSummary& registry) {
    return with_unchecked_entry(call, [&](const AppEntry& entry) {
        return answer_result(check_app(entry, registry, system_runner()));
    });
}

}  // namespace corvane
