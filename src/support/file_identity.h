// Which file a path names at a moment, as a reader that keeps what it parsed from the file needs
// to know it: the launcher writes its files through a rename, so any write gives the path a new
// inode. A change in place moves the change time even when it keeps the size and sets the
// modification time back (`touch -r`, `rsync -t --inplace`): only the system sets that one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/error.h"

namespace corvane {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // since the Unix epoch
    std::int64_t changed_ns = 0;   // the inode's change time, since the Unix epoch
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file the path names now; none when it cannot be looked up (no such file,
// no permission on a folder on the way).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// A file's bytes and the identity of the file they were read from: taken from the open file
// itself, so a rename over the path between the look-up and the read cannot pair the new bytes
// with the old identity.
struct IdentifiedText {
    std::string text;
    FileIdentity identity;
};

[[nodiscard]] Result<IdentifiedText> read_identified_text_file(const std::filesystem::path& path);

}  // namespace corvane
