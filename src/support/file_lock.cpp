/*
 * Takes an exclusive flock on a lock file, opening it and creating it when missing, either waiting
 * or giving up at once. The FileLock owns the descriptor, so the lock lasts as long as it does.
 */
#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "support/os_error.h"

namespace corvane {

namespace {

[[nodiscard]] Result<FileDescriptor> open_lock_file(const std::filesystem::path& path) {
    // Read-only is enough, since flock needs no write access. O_CREAT with 0644 makes the file on
    // first use.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) return fail(os_error(errno));
    return file;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    auto file = open_lock_file(path);
    if (!file) return fail(std::move(file.error()));
    while (::flock(file->get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(os_error(errno));
    return FileLock(std::move(*file));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
    auto file = open_lock_file(path);
    if (!file) return fail(std::move(file.error()));
    return try_acquire(std::move(*file));
}

Result<std::optional<FileLock>> FileLock::try_acquire(FileDescriptor file) {
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere is not a failure: the result is an empty optional, and `file`
        // closes as it leaves scope.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        if (errno != EINTR) return fail(os_error(errno));
    }
    return std::optional<FileLock>(FileLock(std::move(file)));
}

}  // namespace corvane
