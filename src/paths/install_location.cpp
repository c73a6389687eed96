/*
 * Maps install-location keys to folders through a fixed table, with the two Blender keys handled
 * apart because they yield one folder per version folder. resolve_location answers one key,
 * every_install_location lists the folders of every row and of Blender, and confining_location
 * picks from such a list the outermost folder holding a path. System rows go through system_path;
 * home and Fusion rows hang from the home folder passed in.
 */
#include "paths/install_location.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "paths/blender_version_dirs.h"
#include "platform/home.h"
#include "platform/system_root.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Where a key's folder hangs from: a system folder, the home folder, or the user's Fusion
// folder inside it.
enum class Base { system, home, fusion };

// One table row: the key as the catalog writes it, where its folder hangs from, and the folder,
// absolute for system rows and relative for home and Fusion rows.
struct Location {
    std::string_view key;
    Base base;
    std::string_view folder;
};

constexpr std::string_view fusion_folder = "Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion";

// The row order is the order every_install_location returns; a key listed twice would only ever
// resolve to its first row.
constexpr std::array<Location, 17> single_folder_locations = {{
    {"au", Base::system, "/Library/Audio/Plug-Ins/Components"},
    {"aax", Base::system, "/Library/Application Support/Avid/Audio/Plug-Ins"},
    {"vst3", Base::system, "/Library/Audio/Plug-Ins/VST3"},
    {"ofx_plugins", Base::system, "/Library/OFX/Plugins"},
    {"corvane_data", Base::home, "Library/Application Support/Corvane"},
    {"corvane_shared", Base::system, "/Library/Application Support/Corvane"},
    {"applications", Base::system, "/Applications/Corvane"},
    {"resolve_lut", Base::system, "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT"},
    {"resolve_system_fusion", Base::system, "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion"},
    {"resolve_fuses", Base::fusion, "Fuses"},
    {"resolve_macros", Base::fusion, "Macros"},
    {"resolve_scripts", Base::fusion, "Scripts"},
    {"resolve_templates", Base::fusion, "Templates"},
    {"resolve_titles", Base::fusion, "Templates/Edit/Titles"},
    {"resolve_effects", Base::fusion, "Templates/Edit/Effects"},
    {"resolve_generators", Base::fusion, "Templates/Edit/Generators"},
    {"resolve_transitions", Base::fusion, "Templates/Edit/Transitions"},
}};

// A system row is mapped below the system root; home and Fusion rows join the given home, e.g.
// "resolve_macros" with home /Users/x gives /Users/x/Library/Application Support/Blackmagic
// Design/DaVinci Resolve/Fusion/Macros.
fs::path folder_of(const Location& location, const fs::path& home) {
    switch (location.base) {
        case Base::system: return system_path(location.folder);
        case Base::home: return home / location.folder;
        case Base::fusion: return home / fusion_folder / location.folder;
    }
    return {};
}

// Index 0 goes with "blender_addons", index 1 with "blender_extensions".
constexpr std::array<std::string_view, 2> blender_subfolders = {"scripts/addons", "extensions/user_default"};

}  // namespace

Result<std::vector<fs::path>> resolve_location(std::string_view key) { return resolve_location(key, home_folder()); }

Result<std::vector<fs::path>> resolve_location(std::string_view key, const std::optional<fs::path>& home) {
    // The Blender keys are handled before the home check, but blender_version_dirs gives an empty
    // list without a home, so they then report the Blender set-up message.
    const bool addons = key == "blender_addons";
    if (addons || key == "blender_extensions") {
        auto folders = blender_version_dirs(home);
        if (folders.empty())
            return fail("Blender isn't set up on this computer yet — open Blender once, then install again");
        for (auto& folder : folders) folder /= blender_subfolders[addons ? 0 : 1];
        return folders;
    }
    // The home folder is asked for before the key is looked at, so a computer without one
    // reports that first, whatever the key.
    if (!home) return fail("Couldn't find your home folder");
    // Exact comparison, so "VST3" or " vst3" does not match.
    const auto* location = std::ranges::find(single_folder_locations, key, &Location::key);
    if (location == single_folder_locations.end())
        return fail("Unknown install location \"" + std::string(key) + "\" in the catalog");
    return std::vector<fs::path>{folder_of(*location, *home)};
}

std::vector<fs::path> every_install_location(const std::optional<fs::path>& home) {
    std::vector<fs::path> folders;
    if (!home) return folders;
    for (const Location& location : single_folder_locations) folders.push_back(folder_of(location, *home));
    for (const fs::path& version : blender_version_dirs(home))
        for (std::string_view subfolder : blender_subfolders) folders.push_back(version / subfolder);
    return folders;
}

// holds compares whole path elements: a location holds the path when all its normalized elements
// begin the path, a trailing empty element from a final "/" aside, so /A/Bc is not inside /A/B.
// For /A/B and /A/B/C both holding /A/B/C/x, /A/B has fewer elements and wins; on a tie the
// earlier location stays.
std::optional<fs::path> confining_location(const fs::path& path, const std::vector<fs::path>& locations) {
    const fs::path normal = path.lexically_normal();
    const auto holds = [&](const fs::path& location) {
        const fs::path outer = location.lexically_normal();
        const auto [end, _] = std::ranges::mismatch(outer, normal);
        return end == outer.end() || (std::next(end) == outer.end() && end->empty());
    };
    std::optional<fs::path> outermost;
    for (const fs::path& location : locations)
        if (holds(location) && (!outermost || std::ranges::distance(location) < std::ranges::distance(*outermost)))
            outermost = location;
    return outermost;
}

}  // namespace corvane
