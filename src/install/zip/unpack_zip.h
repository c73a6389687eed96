// Unpacking a downloaded zip archive into a folder.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.h"

namespace corvane {

// Extracts every entry of the zip at `archive` below `destination` (created with its parents):
// folders, files with their Unix permission bits, and symbolic links. Entries may be stored or
// compressed with Deflate, Deflate64, BZIP2, LZMA, XZ or Zstandard; they are streamed, so
// memory does not grow with the archive's size. A top-level "__MACOSX" folder is removed
// afterwards.
//
// What an unpack may write in all: the larger of `floor` and `ratio` times the archive's size.
// No real tool comes near it; a zip bomb does.
struct UnpackLimit {
    std::uint64_t floor = std::uint64_t{16} << 30;
    std::uint64_t ratio = 200;
};

// Names that are not UTF-8 are read as code page 437, so each file's name on the disk is the
// text that the registry records for it.
//
// Fails with
//   - the system's error when the archive cannot be opened;
//   - "The download isn't a valid .zip" (cause: the reader's) when it is not a readable zip;
//   - "Couldn't unpack the .zip" (cause attached) when the folder cannot be created or an entry
//     cannot be extracted: damaged data or a wrong checksum, an unsupported method or
//     encryption, an absolute path, a ".." path, a symbolic link that leads outside the
//     destination, an entry that would be written through a symbolic link, an entry that holds
//     more than it declares, more in all than `limit`, or more than the disk has room for.
//     Nothing is ever written outside the destination, and what was extracted before the
//     failure is removed again (the destination too, when this call created it).
[[nodiscard]] Status unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                const UnpackLimit& limit = {});

}  // namespace corvane
