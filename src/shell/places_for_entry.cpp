/*
 * Works out where a tool lives on disk, in three tiers. First come the places from the launcher's
 * installed record. Failing that, the entry's application is found through launch paths or
 * installed lookup. Failing that, it lists the folders its components would install into. Paths
 * are compared and labelled component by component, with empty components dropped, so a trailing
 * "/" changes neither. Filesystem errors are taken to mean the path is absent, not raised.
 */
#include "shell/places_for_entry.h"

#include <algorithm>
#include <ranges>
#include <string>
#include <system_error>

#include "install/installed.h"
#include "paths/app_folder.h"
#include "paths/expand_env_vars.h"
#include "paths/map_rule_folders.h"
#include "platform/system_root.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path simply not a folder.
    return fs::is_directory(path, ec);
}

// The path's components, without the empty one that a trailing "/" leaves.
std::vector<std::string> components_of(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path)
        if (!part.empty()) parts.push_back(part.string());
    return parts;
}

// Its file name: the last component, unless that is the root or "..".
std::string file_name(const fs::path& path) {
    auto parts = components_of(path);
    // For "/" the only component is the root "/", which gives an empty name.
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
    return parts.back();
}

// `inner` equals `outer` or lies inside it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    const auto a = components_of(inner), b = components_of(outer);
    // Compared whole components at a time, so "/opt/foo" is not within "/opt/fo" even though the
    // strings share a prefix.
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// The record's applications, then the outermost folders that hold its recorded files.
std::vector<Place> recorded_places(const InstalledApp& record) {
    std::vector<Place> places;
    std::vector<fs::path> folders;
    for (const auto& [id, component] : record.components) {
        // Only applications whose recorded path still exists are listed.
        if (component.app_path && existing_path(*component.app_path))
            places.push_back({file_name(*component.app_path), *component.app_path, true});
        for (const std::string& file : component.files) {
            fs::path parent = fs::path(file).parent_path();
            // Parents are deduplicated, and any that no longer exist as folders are skipped.
            if (is_folder(parent) && std::ranges::find(folders, parent) == folders.end())
                folders.push_back(std::move(parent));
        }
    }
    // Sorting puts each folder before the folders inside it, so checking only the already-kept
    // ones is enough. Example: "/a/c", "/a", "/a/b" sort to "/a", "/a/b", "/a/c", and only "/a" is
    // kept.
    std::ranges::sort(folders);
    std::vector<fs::path> kept;
    for (fs::path& folder : folders) {
        if (std::ranges::any_of(kept, [&](const fs::path& outer) { return lies_within(folder, outer); })) continue;
        kept.push_back(std::move(folder));
    }
    for (const fs::path& folder : kept) places.push_back({folder_label(folder), folder.string(), false});
    return places;
}

// Every folder the entry's components would install into.
std::vector<fs::path> install_folders(const Component& component) {
    std::vector<fs::path> folders;
    // A component of any other type installs into one application folder: the one named by
    // app_name, else the shared "/Applications/Corvane" under the system root.
    if (component.type != "files") {
        folders.push_back(component.app_name ? app_install_folder(*component.app_name)
                                             : system_path("/Applications/Corvane"));
        return folders;
    }
    for (const MapRule& rule : component.map) {
        auto resolved = map_rule_folders(rule);
        // Map rules that do not resolve to folders are skipped without failing the component.
        if (!resolved) continue;
        for (fs::path& folder : *resolved) folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace

std::optional<fs::path> existing_path(std::string_view text) {
    fs::path path(text);
    std::error_code ec;
    // fs::exists follows links, so a dangling link counts as missing. An error also counts as
    // missing.
    if (!fs::exists(path, ec)) return std::nullopt;
    return path;
}

std::string folder_label(const fs::path& path) {
    const auto parts = components_of(path);
    if (parts.empty()) return {};
    if (parts.size() == 1) return parts.back();
    // Example: "/Library/Audio/Plug-Ins/VST3" gives "Plug-Ins › VST3", and "/Applications" gives
    // "/ › Applications" because its root is a component.
    return parts[parts.size() - 2] + " \u203A " + parts.back();
}

std::optional<fs::path> find_entry_app(const std::vector<Component>& components) {
    for (const Component& component : components) {
        // Each component's launch paths are tried before its installed lookup. An earlier
        // component's hit wins over anything later.
        if (auto found = first_existing_path(launch_paths_here(component))) return found;
        if (auto found = find_installed_app(component)) return found;
    }
    return std::nullopt;
}

std::vector<Place> places_for_entry(const AppEntry& entry) {
    // A record that yields no places falls through to the entry's own hints.
    if (auto record = lookup_installed(read_installed(), entry)) {
        auto places = recorded_places(*record);
        if (!places.empty()) return places;
    }
    // The found application is labelled with the entry's name and revealed, not opened.
    if (auto app = find_entry_app(entry.components)) return {{entry.name, app->string(), true}};

    std::vector<Place> places;
    for (const Component& component : entry.components) {
        for (const fs::path& folder : install_folders(component)) {
            const std::string path = folder.string();
            // Folders shared by several components are listed once, keyed by their path text.
            if (std::ranges::find(places, path, &Place::path) != places.end()) continue;
            places.push_back({folder_label(folder), path, false});
        }
    }
    return places;
}

}  // namespace corvane
