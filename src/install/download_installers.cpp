#include <algorithm>

#include "catalog/api_access.h"
#include "catalog/settings.h"
#include "command/answers.h"
#include "command/entry_argument.h"
#include "github/asset_choice.h"
#include "github/release_lookup.h"
#include "install/download_asset.h"
#include "install/install_commands.h"
#include "install/progress.h"
#include "platform/home.h"
#include "platform/http_client.h"
#include "support/product.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// "mac" first, then the entry's other platforms in catalog order.
std::vector<std::string> platform_keys(const AppEntry& entry) {
    std::vector<std::string> keys{std::string(product::kPlatform)};
    for (const std::string& platform : entry.platforms)
        if (platform != product::kPlatform) keys.push_back(platform);
    return keys;
}

// The component's pattern for saving its file for `key`: its download map when it has one,
// else its install pattern.
std::optional<std::string> download_pattern(const Component& component, const std::string& key) {
    if (!component.download.empty()) {
        if (auto it = component.download.find(key); it != component.download.end()) return it->second;
        if (auto it = component.download.find("any"); it != component.download.end()) return it->second;
    }
    return asset_pattern(component, key);
}

}  // namespace

fs::path saved_files_folder(const fs::path& home, std::string_view entry_name) {
    std::string folder(entry_name);
    std::ranges::replace(folder, '/', '-');
    if (folder == "." || folder == "..") folder = "_";
    return home / "Downloads" / "Corvane" / folder;
}

Result<std::vector<std::string>> download_installers(AppHandle& app, const AppEntry& entry) {
    if (!entry.repo) return fail("This app has no download source set");

    auto access = release_access(read_settings());
    if (!access) return fail(std::move(access.error()));
    auto& [client, token] = *access;
    auto latest = latest_release(client, entry, *entry.repo, token);
    if (!latest) return fail(std::move(latest.error()));

    const auto home = home_folder();
    if (!home) return fail("Couldn't find your Downloads folder");
    const fs::path folder = saved_files_folder(*home, entry.name);

    std::vector<std::string> saved_names;
    std::vector<std::string> saved;
    for (const std::string& key : platform_keys(entry)) {
        for (const Component& component : entry.components) {
            const auto pattern = download_pattern(component, key);
            if (!pattern) continue;
            auto asset = find_asset(latest->release.assets, *pattern);
            if (!asset) return fail(std::move(asset.error()));
            if (!*asset || std::ranges::find(saved_names, (*asset)->name) != saved_names.end()) continue;
            auto file = download_asset(app, client, **asset, token, folder, entry.id, component.label);
            if (!file) return fail(std::move(file.error()));
            saved_names.push_back((*asset)->name);
            saved.push_back(file->native());
        }
    }

    emit_phase(app, entry.id, "done", "");
    if (saved.empty()) return fail("This release has no files to download yet");
    // The files are saved whether or not Finder shows them.
    (void)app.opener().reveal(saved.front());
    return saved;
}

CommandAnswer download_installers(const CommandCall& call) {
    // Saving files names nothing by the catalog's paths: the folder comes from the entry's name,
    // made safe above, and each file's name is the asset's, which the download checks.
    return with_unchecked_entry(call, [&](const AppEntry& entry) {
        return answer_result(download_installers(*call.app, entry));
    });
}

}  // namespace corvane
