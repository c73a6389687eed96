// The catalog values that name files and folders, checked before anything uses them. A catalog
// comes from the network: a value that is not what it claims to be (a NUL byte that every system
// call stops at, a ".." that climbs out of an install location, an absolute path where a folder
// inside one is meant, an application name that is a path) would make an install write, or an
// uninstall remove, somewhere else than the user was told.
#pragma once

#include <string_view>

#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// A path relative to a folder that stays inside it: no control character, not absolute, no ".."
// piece ("." and empty pieces are allowed).
bool is_safe_relative_path(std::string_view path);

// The failure for a value that fails its check: `Unsafe {what} "{value}" in the catalog`, with
// control characters shown as \uXXXX escapes.
Error unsafe_catalog_value(std::string_view what, std::string_view value);

// Checks every value of the entry that names a file or folder: each map rule's `subdir`
// ("install folder") and `from` ("source folder"), each `appName` ("app name": one bundle name,
// "<name>.app"), each detection path ("detection path": "<location key>/<relative path>"), each
// launch path for this computer ("launch path": no control character, no ".." piece) and each
// component id, which names work folders ("component id": no "/", no control character). The
// first value that fails is the error.
[[nodiscard]] Status check_catalog_values(const AppEntry& entry);

}  // namespace corvane
