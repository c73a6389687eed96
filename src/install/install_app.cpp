#include <algorithm>

#include "catalog/api_access.h"
#include "catalog/settings.h"
#include "command/answers.h"
#include "command/entry_argument.h"
#include "github/asset_choice.h"
#include "github/release_lookup.h"
#include "install/blocking_job.h"
#include "install/download_asset.h"
#include "install/file_changes.h"
#include "install/install_commands.h"
#include "install/installed_files.h"
#include "install/installs_in_progress.h"
#include "install/progress.h"
#include "install/save_installed.h"
#include "platform/http_client.h"
#include "support/product.h"
#include "support/temporary_folder.h"

namespace corvane {

namespace {

constexpr std::string_view kWorkFolderPrefix = "corvane-install-";

// The record while the old version is being replaced: every file of either version, the new
// application where there is one, and the mark that only a reinstall makes the tool whole.
InstalledApp either_version(const std::optional<InstalledApp>& old, InstalledApp record) {
    record.needs_reinstall = true;
    if (!old) return record;
    for (const auto& [id, component] : old->components) {
        InstalledComponent& merged = record.components[id];
        for (const std::string& file : component.files)
            if (std::ranges::find(merged.files, file) == merged.files.end()) merged.files.push_back(file);
        if (!merged.app_path) merged.app_path = component.app_path;
    }
    return record;
}

}  // namespace

Result<std::string> install_app(AppHandle& app, const AppEntry& entry, const InstallTools& tools) {
    auto in_progress = InstallInProgress::begin(entry.id, entry.name);
    if (!in_progress) return fail(std::move(in_progress.error()));
    if (!entry.repo) return fail("This app has no download source set");
    if (!runs_here(entry)) return fail(entry.name + " isn't available on this computer");

    auto access = release_access(read_settings());
    if (!access) return fail(std::move(access.error()));
    auto& [client, token] = *access;
    auto latest = latest_release(client, entry, *entry.repo, token);
    if (!latest) return fail(std::move(latest.error()));
    const Release& release = latest->release;

    // Installs that were killed could not remove their work folders; the next one does.
    TemporaryFolder::remove_abandoned(kWorkFolderPrefix);
    auto work = TemporaryFolder::create_claimed(kWorkFolderPrefix);
    if (!work) return fail(std::move(work.error()));

    // Dropped before the work folder, which holds what its administrator part copies from.
    FileChanges changes(tools.runner, work->path());
    const auto abandon = [&] { (void)run_blocking_job([&]() -> Status { changes.abandon(); return {}; }); };
    InstalledApp record{.version = latest->version, .components = {}, .installed_at = unix_now()};
    for (const Component& component : entry.components) {
        const auto pattern = asset_pattern(component, product::kPlatform);
        if (!pattern) continue;
        auto asset = find_asset(release.assets, *pattern);
        if (!asset) return fail(std::move(asset.error()));
        if (!*asset) return fail("Release " + release.tag_name + " has no " + component.label + " file for this computer");

        emit_phase(app, entry.id, "download", component.label);
        auto file = download_asset(app, client, **asset, token, work->path(), entry.id, component.label);
        if (!file) return fail(std::move(file.error()));
        emit_phase(app, entry.id, "install", component.label);

        auto installed =
            run_blocking_job([&] { return tools.install_component(component, *file, work->path(), changes); });
        if (!installed) {
            abandon();
            return fail(std::move(installed.error()));
        }
        record.components.insert_or_assign(component.id, std::move(*installed));
    }

    // Until now nothing took the old files' places. The registry learns what may be there
    // before anything does: should the change stop half-way, or the record after it not be
    // written, the tool shows that it needs a reinstall and its removal finds every file.
    const auto old = lookup_installed(read_installed(), entry);
    std::optional<InstalledApp> before;
    auto marked = update_installed([&](Installed& registry) {
        if (auto it = registry.apps.find(entry.id); it != registry.apps.end()) before = it->second;
        registry.apps.insert_or_assign(entry.id, either_version(old, record));
    });
    if (!marked) {
        abandon();
        return fail(std::move(marked.error()));
    }
    auto committed = run_blocking_job([&] { return changes.commit(); });
    if (!committed) {
        if (changes.left_mixed())
            return fail(Error::caused_by(entry.name + " was left half-updated and needs a reinstall",
                                         std::move(committed.error())));
        (void)update_installed([&](Installed& registry) {
            if (before) registry.apps.insert_or_assign(entry.id, *before);
            else registry.apps.erase(entry.id);
        });
        return fail(std::move(committed.error()));
    }

    // The pruning swallows its own failures: the new version is installed either way.
    if (old)
        (void)run_blocking_job([&]() -> Status {
            prune_after_update(*old, record, tools.runner);
            return {};
        });

    auto saved = update_installed([&](Installed& registry) {
        for (const std::string& former : entry.former_ids) registry.apps.erase(former);
        registry.apps.insert_or_assign(entry.id, record);
    });
    if (!saved) return fail(std::move(saved.error()));
    emit_phase(app, entry.id, "done", "");
    return std::move(record.version);
}

CommandAnswer install_app(const CommandCall& call) {
    return with_entry(call, [&](const AppEntry& entry) {
        return answer_result(install_app(*call.app, entry, system_install_tools()));
    });
}

}  // namespace corvane
