// Unpacking a downloaded zip archive into a folder.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace corvane {

// Extracts every entry of the zip at `archive` below `destination` (created with its parents):
// folders, files with their Unix permission bits, and symbolic links. Entries may be stored or
// compressed with Deflate, Deflate64, BZIP2, LZMA, XZ or Zstandard; they are streamed, so
// memory does not grow with the archive's size. A top-level "__MACOSX" folder is removed
// afterwards.
//
// Fails with
//   - the system's error when the archive cannot be opened;
//   - "The download isn't a valid .zip" (cause: the reader's) when it is not a readable zip;
//   - "Couldn't unpack the .zip" (cause attached) when the folder cannot be created or an entry
//     cannot be extracted: damaged data, an unsupported method or encryption, an absolute path,
//     a ".." path, a symbolic link that leads outside the destination, or an entry that would be
//     written through a symbolic link. Nothing is ever written outside the destination; what was
//     extracted before the failure stays.
Status unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace corvane
