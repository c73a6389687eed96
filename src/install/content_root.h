// Where the folders named by a "files" component's map rules sit inside an unpacked archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/catalog_records.h"

namespace corvane {

// The folder a rule's `from` names below `base`. None when `from` would lead outside it (an
// absolute path, a ".." step or a control character that the system would cut the path at): a
// catalog names folders of the archive, nothing else.
std::optional<std::filesystem::path> rule_source(const std::filesystem::path& base, std::string_view from);

// The folder the rules' `from` paths are read against. `unpacked` itself when any rule's
// folder exists right there (so a `from` of "." always selects it); otherwise the shallowest
// folder at depths 1 to 4 that holds a rule's folder, the first met in the walk among equals,
// never one whose name begins with "__MACOSX"; `unpacked` when there is none. Archives often
// wrap their content in a folder or two of their own.
std::filesystem::path find_content_root(const std::filesystem::path& unpacked, const std::vector<MapRule>& map);

}  // namespace corvane
