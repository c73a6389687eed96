// How the launcher writes its JSON files (settings, account, installed registry, catalog
// cache): whole, through a temporary sibling and a rename, so that a reader sees the old file
// or the new one and never a part of either.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane {

struct WriteOptions {
    // Permission bits of the temporary file, given at its creation (before any byte is in it)
    // and kept by the rename. 0600 for files that hold a secret.
    unsigned mode = 0644;
};

// "<folder>/<stem>.json": the one place the launcher's JSON file names are made.
[[nodiscard]] std::filesystem::path json_file_path(const std::filesystem::path& folder, std::string_view stem);

// Writes `text` to a new temporary file of this call's own, "<folder>/<stem>.<pid>-<n>.tmp",
// flushes it to the disk, renames it over "<folder>/<stem>.json" and flushes the folder. The
// folder must exist. A failure is the system's text ("Permission denied (os error 13)"); the
// temporary file is removed and the ".json" file keeps its previous content.
// Writes of the same file from several threads of this process take turns; writers in other
// processes never share a temporary file with them, and the last rename wins. A successful
// write also removes the temporary files of this stem that writers left when they were killed:
// those whose process id names no running process.
[[nodiscard]] Status write_json_file(const std::filesystem::path& folder, std::string_view stem, std::string_view text,
                                     WriteOptions options = {});

// Held from the read of installed.json to the rename of its new version by every
// read-modify-write of the registry, so that two installs finishing together both count.
std::mutex& installed_registry_lock();

// The whole file as bytes, or the system's text.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace corvane
