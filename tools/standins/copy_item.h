// Copies a file, a symbolic link or a folder tree as ditto does: folders are merged into an
// existing target, symbolic links are copied as links, permission bits and times are kept.
// An existing file at a target is replaced, never written through.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace corvane::standins {

// The error text names the path that failed: "<path>: <system's description>".
[[nodiscard]] Status copy_item(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvane::standins
