// An advisory lock on a file that every process of ours takes before it changes what the file
// guards: processes that share a data folder (the window and corvane-invoke) take turns.
#pragma once

#include <filesystem>
#include <optional>

#include "support/error.h"
#include "support/file_descriptor.h"

namespace corvane {

class FileLock {
public:
    // Waits until the lock on `path` (created when missing) is this caller's. A failure is the
    // system's text.
    [[nodiscard]] static Result<FileLock> acquire(const std::filesystem::path& path);

    // Takes the lock only when nobody holds it; none when somebody does.
    [[nodiscard]] static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

    // Holds the lock of a file already open; the lock goes with the descriptor.
    [[nodiscard]] static Result<std::optional<FileLock>> try_acquire(FileDescriptor file);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

private:
    explicit FileLock(FileDescriptor file) : file_(std::move(file)) {}
    // Closing the descriptor releases the lock, also when the process ends however it ends.
    FileDescriptor file_;
};

}  // namespace corvane
