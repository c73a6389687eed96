// Detection paths of the catalog: an install-location key, a "/" and a path below it.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane {

// One path per folder the key resolves to, each joined with the non-empty "/"-separated pieces
// after the key ("resolve_templates/Edit/Titles//Corvane"). A key that does not resolve (not in
// the table, no home folder, no Blender) gives no path.
std::vector<std::filesystem::path> expand_location_path(std::string_view text);

}  // namespace corvane
