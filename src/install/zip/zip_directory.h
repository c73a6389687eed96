// Where each entry of a zip archive lies, from its central directory. libarchive reads the
// entries and their metadata; this index only locates the compressed bytes of entries that
// libarchive cannot decode (Deflate64), which are then decoded by our own inflater.
#pragma once

#include <cstdint>
#include <vector>

#include "support/error.h"

namespace corvane {

struct ZipEntryLocation {
    std::uint64_t local_header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

inline constexpr std::uint16_t kZipMethodDeflate64 = 9;

// The central directory's entries in the order libarchive's seekable zip reader hands them out:
// ascending local header offset, an entry that repeats an offset already seen left out.
[[nodiscard]] Result<std::vector<ZipEntryLocation>> read_zip_directory(int fd);

// The offset of an entry's compressed bytes, read from its local header, after checking that
// the header is there and names the same method.
[[nodiscard]] Result<std::uint64_t> zip_entry_data_offset(int fd, const ZipEntryLocation& entry);

}  // namespace corvane
