// Reaching a path below an install folder one name at a time, never through a symbolic link.
// A pack controls the names it installs, links among them; whatever it left in a folder from an
// earlier version must not be able to send a later write or removal anywhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/file_descriptor.h"

namespace corvane {

// The names that lead from `within` down to `path`, when `path` lies strictly below `within`
// once both are read by name alone ("." dropped, ".." taking back the name before it). Nothing
// when `path` is `within` itself, lies elsewhere, or is relative.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& within,
                                                    const std::filesystem::path& path);

enum class Reach {
    reached,
    missing,  // a folder on the way does not exist (and was not to be made)
    link,     // a name on the way is a symbolic link
    denied,   // the system refused (a file in the way included): administrator rights may mend it
};

struct ReachedFolder {
    Reach reach = Reach::denied;
    FileDescriptor folder;  // open when reached
    int error = 0;          // the errno behind `denied`
    std::filesystem::path stopped_at;  // the name on the way that was a link or was missing
};

// Opens `within` (which may itself be a link: it is the user's own folder) and then each of
// `names` below it without following links. With `make`, missing folders are made (mode 0777
// less the file-creation mask), `within` and its ancestors included; every folder made below
// `within` is appended to `made`, outermost first.
ReachedFolder reach_folder(const std::filesystem::path& within, std::span<const std::string> names, bool make,
                           std::vector<std::filesystem::path>* made = nullptr);

}  // namespace corvane
