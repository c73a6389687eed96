/*
 * Unpacks a zip archive into a folder with libarchive's seekable zip reader, except that Deflate64
 * entries are decoded here from the raw file bytes. Before anything is written, the central
 * directory is read directly. Archives whose declared sizes exceed the limit or the free space are
 * refused, and each Deflate64 entry is mapped by the offset where its compressed data begins.
 * While libarchive's headers are walked, the reader's byte position after each header is looked up
 * in that map to choose between libarchive's copy and the local decoder, whose output is counted
 * and CRC-checked. On failure the partial extraction is discarded; on success the top-level
 * "__MACOSX" folder is removed.
 */
#include "install/zip/unpack_zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include "install/zip/deflate64.h"
#include "install/zip/zip_directory.h"
#include "support/archive_extraction.h"
#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/utf8_locale.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAZip = "The download isn't a valid .zip";
constexpr const char* kCannotUnpack = "Couldn't unpack the .zip";
// Used both as libarchive's read block on the descriptor and as the size of each pread of raw
// Deflate64 data.
constexpr std::size_t kReadBlock = 256 * 1024;

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

// Prefers the UTF-8 pathname and falls back to the raw one, so error contexts always carry some
// name.
std::string entry_name(archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* name = utf8 ? utf8 : archive_entry_pathname(entry);
    return name ? name : "(unnamed entry)";
}

// The compressed bytes of one entry, read straight from the file in blocks.
class RawEntrySource {
public:
    RawEntrySource(int fd, std::uint64_t offset, std::uint64_t size)
        : fd_(fd), offset_(offset), left_(size), buffer_(new std::uint8_t[kReadBlock]) {}

    // Each call preads at most kReadBlock bytes at the current offset and advances. The span
    // points into buffer_ and stays valid only until the next call. Once `size` bytes were handed
    // out it returns an empty span, which inflate64 takes as the end of input; for example, 600
    // KiB comes out as 256, 256 and 88 KiB, then empty. pread leaves the descriptor's position
    // alone, and libarchive reads through the same descriptor.
    [[nodiscard]] Result<std::span<const std::uint8_t>> operator()() {
        if (left_ == 0) return std::span<const std::uint8_t>();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kReadBlock));
        ssize_t n;
        do n = ::pread(fd_, buffer_.get(), want, static_cast<off_t>(offset_));
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(os_error(errno));
        // A zero read before the declared compressed size is used up means the file is shorter
        // than the directory claims.
        if (n == 0) return fail("The archive ends inside an entry");
        offset_ += static_cast<std::uint64_t>(n);
        left_ -= static_cast<std::uint64_t>(n);
        return std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(n));
    }

private:
    int fd_;
    std::uint64_t offset_;
    // Compressed bytes still to hand out.
    std::uint64_t left_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

// Called after the entry's header was written, so the entry's own path is no longer the stored one.
[[nodiscard]] Status write_deflate64_entry(int fd, const ZipEntryLocation& location, archive_entry* entry,
                                           ArchiveExtraction& extraction) {
    // Flag bit 0 marks an encrypted entry, which the decoder cannot read.
    if (location.flags & 1) return fail("Encrypted entries are not supported");
    // The size and CRC checks below trust the directory's values, so a size libarchive learned
    // from the local header must agree with them.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) != location.uncompressed_size)
        return fail("The entry does not match the central directory");
    const auto data_offset = zip_entry_data_offset(fd, location);
    if (!data_offset) return fail(data_offset.error());

    RawEntrySource source(fd, *data_offset, location.compressed_size);
    // Starts from zlib's initial CRC value; each decoded piece then extends it in stream order.
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    // std::ref keeps one source object, so its offset and buffer persist across calls. Decoded
    // bytes are written as they arrive and checked only at the end; the caller discards the
    // extraction on failure.
    auto decoded = inflate64(std::ref(source), [&](std::span<const std::uint8_t> bytes) -> Status {
        crc = crc32_z(crc, bytes.data(), bytes.size());
        size += bytes.size();
        return extraction.write(bytes.data(), bytes.size());
    });
    if (!decoded) return fail(decoded.error());
    if (size != location.uncompressed_size || crc != location.crc32)
        return fail("The data does not match its checksum (CRC-32)");
    return {};
}

// Where each Deflate64 entry's compressed bytes begin. libarchive has read an entry's local
// header when it hands the entry out, so its position then names the entry; positions in lists
// would shift wherever libarchive leaves out a record that the directory holds.
[[nodiscard]] Result<std::map<std::uint64_t, ZipEntryLocation>> deflate64_entries(
    int fd, const std::vector<ZipEntryLocation>& locations) {
    // Only Deflate64 entries have their local headers read. If two entries share a data offset,
    // emplace keeps the first.
    std::map<std::uint64_t, ZipEntryLocation> by_data_offset;
    for (const auto& location : locations) {
        if (location.method != kZipMethodDeflate64) continue;
        auto data_offset = zip_entry_data_offset(fd, location);
        if (!data_offset) return fail(data_offset.error());
        by_data_offset.emplace(*data_offset, location);
    }
    return by_data_offset;
}

// Clamps instead of wrapping, so a crafted directory cannot wrap the total around to a small
// number; for example, (UINT64_MAX - 5) + 10 gives UINT64_MAX.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Refuses before anything is written what the directory alone shows to be too much.
[[nodiscard]] Status check_declared_size(const std::vector<ZipEntryLocation>& locations, std::uint64_t total_limit,
                                         const fs::path& destination) {
    std::uint64_t declared = 0;
    for (const auto& location : locations) declared = saturating_sum(declared, location.uncompressed_size);
    if (declared > total_limit)
        return fail("The archive unpacks to " + size_text(declared) + ", more than any real tool needs");
    struct statvfs disk {};
    // If statvfs fails, only the total limit applies. Room is the blocks free to unprivileged
    // users times the fragment size, e.g. 1000 × 4096 = 4,096,000 bytes.
    if (::statvfs(destination.c_str(), &disk) == 0) {
        const auto room = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
        if (declared > room)
            return fail("The archive unpacks to " + size_text(declared) + " but the disk has room for " + size_text(room));
    }
    return {};
}

[[nodiscard]] Status extract_entries(archive* reader, int first, archive_entry* entry, int fd,
                                     ArchiveExtraction& extraction,
                                     const std::map<std::uint64_t, ZipEntryLocation>& deflate64) {
    // `first` is the result of the header read in unpack_zip, so the loop starts on an already
    // loaded entry. If it was ARCHIVE_EOF the loop never runs.
    for (int r = first; r != ARCHIVE_EOF; r = archive_read_next_header(reader, &entry)) {
        if (auto judged = judge_header(reader, r); !judged) return judged;
        const auto name = entry_name(entry);
        // This is taken right after the local header was read and before any data is consumed, so
        // it equals what zip_entry_data_offset computes for the same entry.
        const auto data_offset = static_cast<std::uint64_t>(archive_filter_bytes(reader, 0));
        auto begun = extraction.begin(entry);
        if (!begun) return fail(begun.error());
        // An entry that begin declines is skipped without a data copy or end_entry.
        if (!*begun) continue;
        const auto location = deflate64.find(data_offset);
        auto written = location != deflate64.end() ? write_deflate64_entry(fd, location->second, entry, extraction)
                                                   : extraction.copy_data(reader);
        if (!written) return fail(written.error().context(name));
        if (auto ended = extraction.end_entry(); !ended) return fail(ended.error().context(name));
    }
    return extraction.close();
}

}  // namespace

Status unpack_zip(const fs::path& archive_path, const fs::path& destination, const UnpackLimit& limit) {
    // Names are kept as the archive spells them: UTF-8, flagged or not (as macOS writes them).
    const ThreadUtf8Locale utf8;
    FileDescriptor file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail(os_error(errno));
    struct stat archive_stat {};
    if (::fstat(file.get(), &archive_stat) != 0) return fail(os_error(errno));
    const auto archive_size = static_cast<std::uint64_t>(archive_stat.st_size);
    // The product saturates instead of overflowing; a ratio of 0 is treated as 1 only for the
    // overflow test, so the product is 0 and floor applies. With the defaults, a 100 MiB archive
    // gives 20000 MiB, above the 16 GiB floor.
    const auto total_limit = std::max(limit.floor, archive_size > UINT64_MAX / std::max<std::uint64_t>(limit.ratio, 1)
                                                       ? UINT64_MAX
                                                       : archive_size * limit.ratio);

    // The deleter frees the reader on every return path.
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    // libarchive on macOS folds "__MACOSX/._*" records into the files they belong to; elsewhere it
    // hands them out. Both builds see every record this way, and the folder goes afterwards.
    archive_read_set_format_option(reader.get(), "zip", "mac-ext", nullptr);
    // When open fails but the directory parses with zero entries, the archive is treated as empty.
    // Otherwise libarchive's message becomes the cause.
    if (archive_read_open_fd(reader.get(), file.get(), kReadBlock) != ARCHIVE_OK) {
        // libarchive does not recognise an archive without entries; it is a zip all the same.
        if (const auto empty = read_zip_directory(file.get()); empty && empty->empty()) {
            // Opening the extraction is all an empty archive needs; no entry is written.
            auto extraction = ArchiveExtraction::open(destination, OutsideLinks::refuse);
            if (!extraction) return fail(Error::caused_by(kCannotUnpack, extraction.error()));
            return {};
        }
        return fail(Error::with_cause(kNotAZip, archive_message(reader.get())));
    }
    // The first header makes libarchive read the central directory.
    archive_entry* entry = nullptr;
    const int first = archive_read_next_header(reader.get(), &entry);
    // ARCHIVE_WARN and ARCHIVE_EOF pass; only ARCHIVE_FAILED and ARCHIVE_FATAL rank below
    // ARCHIVE_WARN.
    if (first < ARCHIVE_WARN) return fail(Error::with_cause(kNotAZip, archive_message(reader.get())));
    auto locations = read_zip_directory(file.get());
    if (!locations) return fail(Error::caused_by(kNotAZip, locations.error()));

    const auto unpack_failure = [](Error cause) { return fail(Error::caused_by(kCannotUnpack, std::move(cause))); };
    // total_limit also goes to the extraction, so bytes actually written are capped, not only the
    // declared ones.
    auto extraction = ArchiveExtraction::open(destination, OutsideLinks::refuse, total_limit);
    if (!extraction) return unpack_failure(extraction.error());
    auto extracted = check_declared_size(*locations, total_limit, extraction->root());
    if (extracted) {
        auto deflate64 = deflate64_entries(file.get(), *locations);
        extracted = deflate64 ? extract_entries(reader.get(), first, entry, file.get(),
                                                *extraction, *deflate64)
                              : fail(deflate64.error());
    }
    if (!extracted) {
        // Removes what this unpack wrote before returning the cause.
        extraction->discard();
        return unpack_failure(extracted.error());
    }

    // Finder's resource-fork shadows are of no use here.
    std::error_code ignored;
    // Removal is best effort; its error is ignored.
    fs::remove_all(extraction->root() / "__MACOSX", ignored);
    return {};
}

}  // namespace corvane
