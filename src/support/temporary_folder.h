// A new, uniquely named folder in the system's temporary folder, made with mode 0700 so nobody
// else can put anything into it. Removed with everything inside when dropped, unless kept.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.h"
#include "support/file_descriptor.h"

namespace corvane {

class TemporaryFolder {
public:
    // "<temp>/<prefix>XXXXXX". A failure is the system's text.
    [[nodiscard]] static Result<TemporaryFolder> create(std::string_view prefix);

    // The same, and the folder says it is in use: this object holds an advisory lock on it
    // until the folder is gone, and a process that ends, however it ends, lets go of it.
    [[nodiscard]] static Result<TemporaryFolder> create_claimed(std::string_view prefix);

    // Removes the folders "<temp>/<prefix>XXXXXX" of this user that nobody holds any more: those
    // that create_claimed made for processes that were killed before they could clean up.
    // Folders in use, other users' folders, links and other names are left alone; what cannot
    // be removed stays.
    static void remove_abandoned(std::string_view prefix);

    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }

    // Leaves the folder in place when this object goes; returns its path.
    std::filesystem::path keep();

private:
    explicit TemporaryFolder(std::filesystem::path path, FileDescriptor claim = {})
        : path_(std::move(path)), claim_(std::move(claim)) {}
    std::filesystem::path path_;
    // Declared after the path: released only once the folder has been removed.
    FileDescriptor claim_;
};

// Removes `folder` with everything in it, read-only folders inside it included; failures are
// ignored (what cannot go stays).
void remove_folder_tree(const std::filesystem::path& folder);

// The failure of TemporaryFolder::create, as the launcher's own update reports it: the
// system's text, " at path " and the folder's name pattern.
Error temporary_folder_error(std::string_view prefix, const Error& system_error);

}  // namespace corvane
