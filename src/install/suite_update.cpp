/*
 * Looks up the launcher's own releases, compares the newest one with the running version, and can
 * install it over the running bundle. Both the check and the install read the settings for release
 * access and go through latest_launcher_release. Installing finds the asset for this platform
 * through launcher_component's patterns and downloads it into a kept temporary folder. It then
 * stages the install through FileChanges inside a blocking job, commits it and asks the app to
 * restart. The two CommandAnswer wrappers turn these results into answers for the page.
 */
#include "install/suite_update.h"

#include "catalog/api_access.h"
#include "catalog/settings.h"
#include "command/answers.h"
#include "github/asset_choice.h"
#include "github/release_lookup.h"
#include "github/version.h"
#include "install/blocking_job.h"
#include "install/download_asset.h"
#include "install/file_changes.h"
#include "support/product.h"
#include "support/temporary_folder.h"

namespace corvane {

namespace {

constexpr std::string_view kLauncherId = "launcher";
constexpr std::string_view kTemporaryPrefix = "corvane-update-";

}  // namespace

// The check works on plain bytes: "v1.2" and "v0" pass, while "V1", "version-2" and "v" do not.
bool is_launcher_tag(std::string_view tag) { return tag.size() >= 2 && tag[0] == 'v' && tag[1] >= '0' && tag[1] <= '9'; }

Result<Release> latest_launcher_release(HttpClient& client, const std::optional<std::string>& token) {
    auto releases = list_releases(client, kLauncherRepo, token);
    if (!releases) return fail(std::move(releases.error()));
    // Releases are taken in the order list_releases returns them, and the first passing tag wins.
    // Other tags in the same repository are skipped.
    for (Release& release : *releases)
        if (is_launcher_tag(release.tag_name)) return std::move(release);
    return fail("No launcher release published yet");
}

Component launcher_component() {
    Component component;
    component.id = std::string(kLauncherId);
    component.label = std::string(product::kName);
    component.type = "installer";
    // Both patterns are case-insensitive, so "Update.DMG" matches the platform entry.
    component.assets = {{std::string(product::kPlatform), "(?i)\\.dmg$"}, {"windows", "(?i)setup\\.exe$"}};
    component.app_name = std::string(product::kAppBundle);
    return component;
}

Result<std::optional<SuiteUpdate>> check_suite_update() {
    auto access = release_access(read_settings());
    if (!access) return fail(std::move(access.error()));
    auto& [client, token] = *access;
    auto release = latest_launcher_release(client, token);
    if (!release) return fail(std::move(release.error()));
    // When is_newer says the tag is not newer, the answer is "no update" rather than an error.
    if (!is_newer(release->tag_name, product::version())) return std::nullopt;
    return SuiteUpdate{.version = clean_version(release->tag_name), .notes = std::move(release->body)};
}

Status install_suite_update(AppHandle& app, const InstallTools& tools) {
    auto access = release_access(read_settings());
    if (!access) return fail(std::move(access.error()));
    auto& [client, token] = *access;
    auto release = latest_launcher_release(client, token);
    if (!release) return fail(std::move(release.error()));

    const Component component = launcher_component();
    auto asset = find_asset(release->assets, *asset_pattern(component, product::kPlatform));
    if (!asset) return fail(std::move(asset.error()));
    // A failed lookup and a release without a matching file are told apart: the first returns the
    // lookup's own error, the second this message.
    if (!*asset) return fail("The latest launcher release has no file for this computer");

    auto created = TemporaryFolder::create(kTemporaryPrefix);
    if (!created) return fail(temporary_folder_error(kTemporaryPrefix, created.error()));
    // The downloaded image stays for a look after a failed update, and a restarted launcher
    // never comes back to remove it.
    const std::filesystem::path work = created->keep();

    auto file = download_asset(app, client, **asset, token, work, kLauncherId, product::kName);
    if (!file) return fail(std::move(file.error()));
    // The install stages its changes through FileChanges. A failed stage abandons them before
    // reporting, and only a successful stage is committed.
    FileChanges changes(tools.runner, work);
    auto installed = run_blocking_job([&]() -> Status {
        auto staged = tools.install_component(component, *file, work, changes);
        if (!staged) {
            changes.abandon();
            return fail(std::move(staged.error()));
        }
        return changes.commit();
    });
    if (!installed) return fail(std::move(installed.error()));

    // The restart comes only after the commit succeeded and the job returned. Any earlier failure
    // returns before it.
    app.restart();
    return {};
}

CommandAnswer check_suite_update(const CommandCall& call) {
    (void)call;
    auto update = check_suite_update();
    if (!update) return reject(std::move(update.error()));
    // No newer release is answered with null, and an error with a rejection.
    if (!*update) return answer_null();
    return answer_with(**update);
}

CommandAnswer install_suite_update(const CommandCall& call) {
    auto done = install_suite_update(*call.app, system_install_tools());
    // A failure in any step before the restart becomes a rejection carrying its message.
    if (!done) return reject(std::move(done.error()));
    // Only a restart that came back (never the application's own) gets here.
    return answer_null();
}

}  // namespace corvane
