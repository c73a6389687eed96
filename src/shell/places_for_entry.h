// Where a tool lives on this computer: what the launcher recorded when it installed it, else the
// catalog entry's own hints (launch paths, application names, install maps).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/catalog_records.h"
#include "shell/place.h"

namespace corvane {

// The tool's places: from its installed record the application bundles (revealed) and then the
// outermost folders of its recorded files (opened); without such places the application the
// entry names; failing that, every folder its components would install into.
std::vector<Place> places_for_entry(const AppEntry& entry);

// The tool's application: per component in order, the first of its "mac" launch paths that
// exists, else its installed bundle (find_installed_app).
std::optional<std::filesystem::path> find_entry_app(const std::vector<Component>& components);

// The path, when it exists (links followed).
std::optional<std::filesystem::path> existing_path(std::string_view text);

// The last two components of the path joined with " › " ("Plug-Ins › VST3", "/ › Applications");
// a path of one component gives that component.
std::string folder_label(const std::filesystem::path& path);

}  // namespace corvane
