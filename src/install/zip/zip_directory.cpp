/*
 * Locates the central directory through the end-of-central-directory record, following the zip64
 * locator when a field is saturated. Each 46-byte central header and its variable part are then
 * read through a buffered sequential reader, with zip64 values taken from extra field 0x0001. The
 * locations are sorted by local header offset and repeats of an offset are dropped.
 * zip_entry_data_offset reads a 30-byte local header to find where an entry's data starts.
 * Integers are read little-endian byte by byte, and every read is a pread at an explicit offset.
 */
#include "install/zip/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/os_error.h"

namespace corvane {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
// The comment length is a 16-bit field, so the end record lies within the last kEndSize +
// kMaxComment bytes.
constexpr std::size_t kMaxComment = 65535;

// Assembling bytes by hand makes the result independent of host byte order and alignment.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Loops until all `size` bytes arrive: short reads continue, EINTR is retried, and a zero read
// means the file ended first.
[[nodiscard]] Status read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const auto n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        if (n == 0) return fail("Unexpected end of the archive");
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Reads the directory front to back through a fixed buffer, whatever its size.
class SequentialReader {
public:
    SequentialReader(int fd, std::uint64_t offset, std::uint64_t end) : fd_(fd), offset_(offset), end_(end) {}

    // Returns a pointer to the next `size` bytes, valid only until the next take, since the buffer
    // is compacted and resized. A refill reads at least 64 KiB, capped by the directory bytes
    // left; for example, with 10 bytes buffered and 46 wanted it reads min(65536, rest).
    [[nodiscard]] Result<const unsigned char*> take(std::size_t size) {
        const std::size_t have = buffer_.size() - pos_;
        if (have < size) {
            // Fails when even the rest of the directory cannot supply the missing bytes.
            if (size - have > end_ - offset_) return fail("The central directory is cut short");
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos_));
            pos_ = 0;
            const auto more = static_cast<std::size_t>(
                std::min<std::uint64_t>(end_ - offset_, std::max<std::size_t>(size - have, 1 << 16)));
            buffer_.resize(have + more);
            if (auto ok = read_at(fd_, offset_, buffer_.data() + have, more); !ok) return fail(ok.error());
            offset_ += more;
        }
        const unsigned char* at = buffer_.data() + pos_;
        pos_ += size;
        return at;
    }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t end_;
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0;
};

struct DirectoryBounds {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// Checking file_size first makes tail_size at least kEndSize, so the backward scan below cannot
// underflow.
[[nodiscard]] Result<DirectoryBounds> find_directory(int fd, std::uint64_t file_size) {
    if (file_size < kEndSize) return fail("No end of central directory record");
    const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
    std::vector<unsigned char> tail(tail_size);
    const auto tail_offset = file_size - tail_size;
    if (auto ok = read_at(fd, tail_offset, tail.data(), tail_size); !ok) return fail(ok.error());
    // Scans backward from the last position where a whole record fits, so the signature closest to
    // the end wins. A candidate is rejected if its declared comment runs past the file's end. For
    // a 100-byte file the scan starts at 78.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        const unsigned char* end = tail.data() + i;
        if (u32(end) != kEndSignature || i + kEndSize + u16(end + 20) > tail_size) continue;
        DirectoryBounds bounds{u32(end + 16), u32(end + 12), u16(end + 10)};
        const auto end_offset = tail_offset + i;
        // A saturated field means zip64; its locator is the 20 bytes directly before the end
        // record, so there must be room for them.
        if (end_offset >= 20 && (bounds.offset == 0xffffffff || bounds.size == 0xffffffff || bounds.entries == 0xffff)) {
            unsigned char locator[20];
            if (auto ok = read_at(fd, end_offset - 20, locator, 20); !ok) return fail(ok.error());
            if (u32(locator) == kEnd64LocatorSignature) {
                unsigned char end64[56];
                // The locator stores the zip64 end record's absolute offset at byte 8.
                if (auto ok = read_at(fd, u64(locator + 8), end64, 56); !ok) return fail(ok.error());
                if (u32(end64) != kEnd64Signature) return fail("Bad zip64 end of central directory record");
                bounds = {u64(end64 + 48), u64(end64 + 40), u64(end64 + 32)};
            }
        }
        // Checking the offset first keeps file_size - bounds.offset from wrapping.
        if (bounds.offset > file_size || bounds.size > file_size - bounds.offset)
            return fail("The central directory lies outside the archive");
        return bounds;
    }
    return fail("No end of central directory record");
}

}  // namespace

Result<std::vector<ZipEntryLocation>> read_zip_directory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    auto bounds = find_directory(fd, file_size);
    if (!bounds) return fail(bounds.error());

    std::vector<ZipEntryLocation> entries;
    SequentialReader reader(fd, bounds->offset, bounds->offset + bounds->size);
    // Stops once fewer than 46 bytes remain. A header with a wrong signature also ends the listing
    // without error.
    for (std::uint64_t remaining = bounds->size; remaining >= 46;) {
        auto header = reader.take(46);
        if (!header) return fail(header.error());
        const unsigned char* h = *header;
        if (u32(h) != kCentralSignature) break;
        ZipEntryLocation entry;
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.crc32 = u32(h + 16);
        entry.compressed_size = u32(h + 20);
        entry.uncompressed_size = u32(h + 24);
        entry.local_header_offset = u32(h + 42);
        const std::size_t name_size = u16(h + 28), extra_size = u16(h + 30), comment_size = u16(h + 32);
        const std::size_t variable = name_size + extra_size + comment_size;
        // The variable part is checked against the directory's remaining bytes before it is read.
        if (46 + variable > remaining) return fail("The central directory is cut short");
        auto tail = reader.take(variable);
        if (!tail) return fail(tail.error());
        // Zip64: the fields that overflowed come, in this order, from the extra field 0x0001.
        for (const unsigned char* x = *tail + name_size; x + 4 <= *tail + name_size + extra_size;) {
            const std::uint16_t id = u16(x), size = u16(x + 2);
            const unsigned char* field = x + 4;
            const unsigned char* field_end = field + size;
            if (field_end > *tail + name_size + extra_size) break;
            if (id == 0x0001) {
                // Only fields saturated at 0xffffffff consume 8 bytes, in this fixed order.
                for (std::uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
                    if (*value != 0xffffffff) continue;
                    if (field + 8 > field_end) return fail("Bad zip64 extra field");
                    *value = u64(field);
                    field += 8;
                }
            }
            x = field_end;
        }
        entries.push_back(entry);
        remaining -= 46 + variable;
    }
    // stable_sort keeps directory order among equal offsets, so unique keeps the first listed
    // entry at each offset.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.local_header_offset < b.local_header_offset; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto& a, const auto& b) { return a.local_header_offset == b.local_header_offset; }),
                  entries.end());
    return entries;
}

Result<std::uint64_t> zip_entry_data_offset(int fd, const ZipEntryLocation& entry) {
    unsigned char header[30];
    if (auto ok = read_at(fd, entry.local_header_offset, header, sizeof header); !ok) return fail(ok.error());
    // The method must match so that a wrong offset is not mistaken for the entry.
    if (u32(header) != kLocalSignature || u16(header + 8) != entry.method)
        return fail("The local header does not match the central directory");
    // The data follows the fixed 30 bytes, the name (length at byte 26) and the extra field
    // (length at 28); for example, 1000 + 30 + 12 + 24 = 1066.
    return entry.local_header_offset + 30 + u16(header + 26) + u16(header + 28);
}

}  // namespace corvane
