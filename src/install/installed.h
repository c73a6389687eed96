// The installed registry, installed.json in the application data folder: what the launcher
// itself installed, by entry id and component id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/catalog_records.h"
#include "support/json_record.h"

namespace corvane {

// What one component's install put in place.
struct InstalledComponent {
    std::vector<std::string> files;       // absolute paths of every file and bundle folder
    std::optional<std::string> app_path;  // the installed application bundle
    bool operator==(const InstalledComponent&) const = default;
};

struct InstalledApp {
    std::string version;  // the version text of the installed release
    std::map<std::string, InstalledComponent> components;
    std::optional<std::uint64_t> installed_at;  // seconds since the Unix epoch
    // Present (true) while an install is between its start and its record, and after one that
    // could not finish nor be taken back: the files may be of either version, all of them
    // listed, and only a reinstall makes the tool whole again.
    std::optional<bool> needs_reinstall;
    bool operator==(const InstalledApp&) const = default;
};

struct Installed {
    std::map<std::string, InstalledApp> apps;  // by the id of the entry that was installed
    bool operator==(const Installed&) const = default;
};

// The file's stem in the application data folder.
inline constexpr std::string_view kInstalledStem = "installed";

// The registry as the file holds it now. Never fails: no data folder, no file, or a file that
// does not read as a whole gives an empty registry.
Installed read_installed();

// The record under the entry's id, else under the first of its former ids that has one.
std::optional<InstalledApp> lookup_installed(const Installed& installed, const AppEntry& entry);

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<InstalledComponent> {
    static constexpr std::string_view name = "InstalledComponent";
    static constexpr auto fields = std::make_tuple(field<&InstalledComponent::files>("files"),
                                                   field<&InstalledComponent::app_path>("appPath"));
};

template <>
struct Description<InstalledApp> {
    static constexpr std::string_view name = "InstalledApp";
    static constexpr auto fields =
        std::make_tuple(field<&InstalledApp::version>("version", kRequired), field<&InstalledApp::components>("components"),
                        field<&InstalledApp::installed_at>("installedAt"),
                        field<&InstalledApp::needs_reinstall>("needsReinstall", kOmitAbsent));
};

template <>
struct Description<Installed> {
    static constexpr std::string_view name = "Installed";
    static constexpr auto fields = std::make_tuple(field<&Installed::apps>("apps"));
};

}  // namespace corvane::record
