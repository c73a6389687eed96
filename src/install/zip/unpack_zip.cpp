#include "install/zip/unpack_zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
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
constexpr std::size_t kReadBlock = 256 * 1024;

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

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

    Result<std::span<const std::uint8_t>> operator()() {
        if (left_ == 0) return std::span<const std::uint8_t>();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kReadBlock));
        ssize_t n;
        do n = ::pread(fd_, buffer_.get(), want, static_cast<off_t>(offset_));
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(os_error(errno));
        if (n == 0) return fail("The archive ends inside an entry");
        offset_ += static_cast<std::uint64_t>(n);
        left_ -= static_cast<std::uint64_t>(n);
        return std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(n));
    }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

// Called after the entry's header was written, so the entry's own path is no longer the stored one.
Status write_deflate64_entry(int fd, const ZipEntryLocation& location, const std::string& name,
                             archive_entry* entry, ArchiveExtraction& extraction) {
    if (location.flags & 1) return fail(name + ": encrypted entries are not supported");
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) != location.uncompressed_size)
        return fail(name + ": the entry does not match the central directory");
    const auto data_offset = zip_entry_data_offset(fd, location);
    if (!data_offset) return fail(data_offset.error().context(name));

    RawEntrySource source(fd, *data_offset, location.compressed_size);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    auto decoded = inflate64(std::ref(source), [&](std::span<const std::uint8_t> bytes) -> Status {
        crc = crc32_z(crc, bytes.data(), bytes.size());
        size += bytes.size();
        return extraction.write(bytes.data(), bytes.size());
    });
    if (!decoded) return fail(decoded.error().context(name));
    if (size != location.uncompressed_size || crc != location.crc32)
        return fail(name + ": the data does not match its checksum");
    return {};
}

}  // namespace

Status unpack_zip(const fs::path& archive_path, const fs::path& destination) {
    // Names are kept as the archive spells them: UTF-8, flagged or not (as macOS writes them).
    const ThreadUtf8Locale utf8;
    FileDescriptor file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail(os_error(errno));

    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_fd(reader.get(), file.get(), kReadBlock) != ARCHIVE_OK) {
        // libarchive does not recognise an archive without entries; it is a zip all the same.
        if (const auto empty = read_zip_directory(file.get()); empty && empty->empty()) {
            auto extraction = ArchiveExtraction::open(destination, OutsideLinks::refuse);
            if (!extraction) return fail(Error::caused_by(kCannotUnpack, extraction.error()));
            return {};
        }
        return fail(Error::with_cause(kNotAZip, archive_message(reader.get())));
    }
    // The first header makes libarchive read the central directory.
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r < ARCHIVE_WARN) return fail(Error::with_cause(kNotAZip, archive_message(reader.get())));
    auto locations = read_zip_directory(file.get());
    if (!locations) return fail(Error::caused_by(kNotAZip, locations.error()));

    auto extraction = ArchiveExtraction::open(destination, OutsideLinks::refuse);
    if (!extraction) return fail(Error::caused_by(kCannotUnpack, extraction.error()));

    const auto unpack_failure = [](Error cause) { return fail(Error::caused_by(kCannotUnpack, std::move(cause))); };
    // libarchive hands out the entries in the directory's order by offset, the index's order.
    for (std::size_t index = 0; r != ARCHIVE_EOF; ++index) {
        const auto name = entry_name(entry);
        auto begun = extraction->begin(entry);
        if (!begun) return unpack_failure(begun.error());
        if (*begun) {
            const bool deflate64 = index < locations->size() && (*locations)[index].method == kZipMethodDeflate64;
            auto written = deflate64 ? write_deflate64_entry(file.get(), (*locations)[index], name, entry, *extraction)
                                     : extraction->copy_data(reader.get());
            if (!written) return unpack_failure(deflate64 ? written.error() : written.error().context(name));
            if (auto ended = extraction->end_entry(); !ended) return unpack_failure(ended.error().context(name));
        }
        r = archive_read_next_header(reader.get(), &entry);
        if (r < ARCHIVE_WARN) return unpack_failure(Error(archive_message(reader.get())));
    }
    if (auto closed = extraction->close(); !closed) return unpack_failure(closed.error());

    // Finder's resource-fork shadows are of no use here.
    std::error_code ignored;
    fs::remove_all(extraction->root() / "__MACOSX", ignored);
    return {};
}

}  // namespace corvane
