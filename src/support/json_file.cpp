#include "support/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/file_descriptor.h"
#include "support/os_error.h"

namespace corvane {
namespace {

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Writers of one file take turns; files map onto a fixed set of locks, so two files at most
// share a lock (and then merely wait for each other) and the set never grows.
std::mutex& lock_for(const std::filesystem::path& file) {
    static std::array<std::mutex, 32> locks;
    return locks[std::hash<std::string>{}(file.lexically_normal().string()) % locks.size()];
}

}  // namespace

Status write_json_file(const std::filesystem::path& folder, std::string_view stem, std::string_view text,
                       WriteOptions options) {
    const auto temporary = folder / (std::string(stem) + ".tmp");
    const auto target = folder / (std::string(stem) + ".json");
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(target, ignored);
    std::lock_guard turn(lock_for(absolute.empty() ? target : absolute));

    const auto mode = static_cast<mode_t>(options.mode & 07777);
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (file.get() < 0) return fail(os_error(errno));
    // A temporary file left by an earlier failure keeps its old bits; narrow them before
    // anything is written so that a secret is never readable by others, even for a moment.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
    if ((info.st_mode & 07777 & ~mode) != 0 && ::fchmod(file.get(), mode) != 0) return fail(os_error(errno));
    if (int e = write_all(file.get(), text)) return fail(os_error(e));
    if (int e = fsync_retrying(file.get())) return fail(os_error(e));
    if (int e = file.close()) return fail(os_error(e));

    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(os_error(errno));

    // The rename is durable once the folder is; a folder that cannot be synced (some file
    // systems refuse) still holds the new file, so the write has succeeded either way.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) fsync_retrying(directory.get());
    return {};
}

std::mutex& installed_registry_lock() {
    static std::mutex lock;
    return lock;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(os_error(errno));
    std::string bytes;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace corvane
