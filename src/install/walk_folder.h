// A depth-first walk of a folder tree in the order the file system lists each folder: the one
// walk behind the content-root search, the map-rule copies and the search of a disk image.
#pragma once

#include <filesystem>
#include <functional>
#include <limits>

#include "support/error.h"

namespace corvane {

struct WalkedEntry {
    const std::filesystem::path& path;      // the root joined with `relative`
    const std::filesystem::path& relative;  // below the root
    int depth;                              // 1 for the root's own entries
    std::filesystem::file_type type;        // the entry's own type: a link is a link
};

// What happens to a folder that cannot be listed or an entry that cannot be read: skipped
// quietly, or the end of the walk with the system's error.
enum class WalkErrors { skip, fail };

inline constexpr int kEveryDepth = std::numeric_limits<int>::max();

// Visits every entry below `root` (not the root itself) down to `max_depth`, a folder's
// contents right after the folder, unsorted. Links are never followed. The visitor answers
// whether to enter a folder it was shown; other kinds are never entered.
[[nodiscard]] Status walk_folder(const std::filesystem::path& root, int max_depth, WalkErrors errors,
                                 const std::function<bool(const WalkedEntry&)>& visit);

}  // namespace corvane
