#include "install/detect_installed.h"

#include <ranges>
#include <string_view>
#include <system_error>

#include "paths/app_folder.h"
#include "paths/expand_location_path.h"
#include "paths/map_rule_folders.h"
#include "records/catalog_values.h"
#include "support/unicode.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A folder that holds something a user put there: an entry whose name does not begin with "."
// (Finder's ".DS_Store" alone does not count). Entries that cannot be read are passed over.
bool has_visible_entry(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (!it->path().filename().native().starts_with('.')) return true;
    }
    return false;
}

// Only looked at, so any path may be asked about; one with a control character names no file
// that the catalog could have meant (a NUL would cut it short).
bool detect_paths_present(const Detect& detect) {
    for (const std::string& text : detect.paths) {
        if (has_control_character(text)) continue;
        for (const fs::path& path : expand_location_path(text))
            if (path_exists(path)) return true;
    }
    return false;
}

// Without detection hints, a "files" component's install folder speaks for it, but only when the
// component has exactly one rule with a subfolder of its own: a shared location says nothing.
bool install_folder_filled(const AppEntry& entry) {
    for (const Component& component : entry.components) {
        if (component.type != "files") continue;
        auto with_subdir = component.map | std::views::filter([](const MapRule& r) { return r.subdir.has_value(); });
        auto first = with_subdir.begin();
        if (first == with_subdir.end() || std::next(first) != with_subdir.end()) continue;
        auto folders = map_rule_folders(*first);
        if (!folders) continue;
        for (const fs::path& folder : *folders)
            if (has_visible_entry(folder)) return true;
    }
    return false;
}

bool files_present(const AppEntry& entry) {
    return entry.detect ? detect_paths_present(*entry.detect) : install_folder_filled(entry);
}

}  // namespace

std::optional<std::string> bundle_version(const fs::path& bundle, CommandRunner& runner) {
    auto output = runner.run({.program = "/usr/bin/plutil",
                              .args = {"-extract", "CFBundleShortVersionString", "raw", "-o", "-",
                                       (bundle / "Contents/Info.plist").string()},
                              .capture_output = true});
    if (!output) return std::nullopt;
    // plutil's exit status says nothing that its output does not: an empty answer is unknown.
    const std::string_view version = trim_white_space(output->out);
    return version.empty() ? std::string("unknown") : std::string(version);
}

std::optional<std::string> package_receipt_version(const AppEntry& entry, CommandRunner& runner) {
    if (!entry.detect || !entry.detect->mac_pkg_id) return std::nullopt;
    auto output = runner.run(
        {.program = "/usr/sbin/pkgutil", .args = {"--pkg-info", *entry.detect->mac_pkg_id}, .capture_output = true});
    if (!output || !output->success()) return std::nullopt;
    for (auto piece : output->out | std::views::split('\n')) {
        const std::string_view line(piece.begin(), piece.end());
        if (!line.starts_with("version:")) continue;
        const std::string_view version = trim_white_space(line.substr(8));
        if (version.empty()) return std::nullopt;
        return std::string(version);
    }
    return std::nullopt;
}

Detection detect_installed(const AppEntry& entry, const Installed& registry, CommandRunner& runner) {
    if (auto record = lookup_installed(registry, entry))
        return {true, std::move(record->version), true, record->needs_reinstall.value_or(false)};

    for (const Component& component : entry.components) {
        if (component.type != "installer") continue;
        auto bundle = find_installed_app(component);
        if (!bundle) continue;
        if (auto version = bundle_version(*bundle, runner)) return {true, std::move(version), false};
    }

    if (files_present(entry)) return {true, package_receipt_version(entry, runner).value_or("unknown"), false};
    if (auto version = package_receipt_version(entry, runner)) return {true, std::move(version), false};
    return {};
}

}  // namespace corvane
