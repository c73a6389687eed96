/*
 * Finds which file a path names, in two ways. One looks the path up. The other reads a whole file
 * and takes the identity from the same open descriptor. Both build the identity from a stat record
 * through identity_of.
 */
#include "support/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_descriptor.h"
#include "support/os_error.h"

namespace corvane {
namespace {

std::int64_t nanoseconds(const timespec& time) {
    // Whole seconds scaled to nanoseconds, plus the sub-second part: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identity_of(const struct stat& info) {
    return {.device = static_cast<std::uint64_t>(info.st_dev),
            .inode = static_cast<std::uint64_t>(info.st_ino),
            .size = static_cast<std::int64_t>(info.st_size),
            .modified_ns = nanoseconds(info.st_mtim),
            .changed_ns = nanoseconds(info.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    // Any failing stat (missing file, no search permission on a folder) gives none, and its errno
    // is dropped.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

Result<IdentifiedText> read_identified_text_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(os_error(errno));
    struct stat info {};
    // fstat on the open descriptor, not stat on the path, is what ties the identity to the bytes
    // read below.
    if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
    IdentifiedText read{.identity = identity_of(info)};
    // The size only sets the reservation. Reading goes on until end of file, so a file that grew
    // or shrank since fstat is still read whole.
    if (info.st_size > 0) read.text.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read is retried. Any other error returns the system's text, and
            // `file` closes the descriptor.
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) return read;
        read.text.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace corvane
