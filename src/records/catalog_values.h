// The catalog values that name files and folders, checked before an install, a removal or an
// opener uses them. A catalog comes from the network: a value that is not what it claims to be (a
// NUL byte that every system call stops at, a ".." that climbs out of an install location, an
// application name that is a path) would make an install write, or an uninstall remove,
// somewhere else than the user was told. Values that are only looked at (a detection path tested
// for existence) or that the code joins piece by piece (an install folder's "/Tool") harm nothing
// and pass.
#pragma once

#include <string_view>

#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// C0 controls and DEL as bytes, or the C1 controls U+0080 to U+009F as UTF-8: no file name the
// launcher makes should hold one, and a NUL would cut the path short at the system call.
bool has_control_character(std::string_view text);

// A path relative to a folder that stays inside it: no control character, not absolute, no ".."
// piece ("." and empty pieces are allowed).
bool is_safe_relative_path(std::string_view path);

// A map rule's `subdir`, which is split at "/" and appended piece by piece: no control character
// and no ".." piece; a leading "/" is only an empty first piece.
bool is_safe_subfolder(std::string_view subdir);

// The failure for a value that fails its check: `Unsafe {what} "{value}" in the catalog`, with
// control characters shown as \uXXXX escapes.
Error unsafe_catalog_value(std::string_view what, std::string_view value);

// Checks every value of the entry that an install, a removal without a record or an opener turns
// into a path: each map rule's `subdir` ("install folder") and `from` ("source folder"), each
// `appName` ("app name": one bundle name, "<name>.app"), each launch path for this computer
// ("launch path": no control character) and each component id, which names work folders
// ("component id": no "/", no control character). The first value that fails is the error.
[[nodiscard]] Status check_catalog_values(const AppEntry& entry);

}  // namespace corvane
