// Folders held open and the names inside them, for code that must never be sent elsewhere by a
// symbolic link: every name is looked at as it is, one folder at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/file_descriptor.h"

namespace corvane {

// The kind of `name` in the open folder (S_IFDIR, S_IFLNK, …), links not followed; nothing
// when nothing is there or it cannot be looked at.
std::optional<unsigned> kind_at(int folder, const std::string& name);

// Why open_subfolder gave up: the errno, and the kind of what stands at the name when it is
// not a folder (a link, a file), nothing when it could not be told or nothing is there.
struct SubfolderRefusal {
    int error = 0;
    std::optional<unsigned> kind;
};

// Opens the folder `name` in the open folder `at`, never a link to one; with `make`, a missing
// folder is made first (mode 0777 less the file-creation mask) and `made` tells whether this
// call made it.
std::expected<FileDescriptor, SubfolderRefusal> open_subfolder(int at, const std::string& name, bool make,
                                                               bool* made = nullptr);

// The names in the folder `name` of the open folder `at` ("." and ".." left out), the folder
// opened without following a link; nothing when it cannot be listed.
std::optional<std::vector<std::string>> names_in(int at, const std::string& name);

// Removes `name` in the open folder: a file or a link by itself, a folder with everything in
// it, never following a link on the way. Returns 0, or the errno of the first failure (what
// could be removed is gone).
int remove_at(int folder, const std::string& name);

}  // namespace corvane
