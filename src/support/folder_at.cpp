/*
 * Works on folders through open descriptors and the *at system calls, never following a link.
 * kind_at looks at a name, open_subfolder opens or makes a folder, and names_in lists one.
 * remove_at uses all three to delete a tree depth first. Failures come back as errno values, not
 * as Error.
 */
#include "support/folder_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace corvane {

namespace {

// A folder opened only to be searched needs no permission to read it.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH the folder is opened for reading, so searching it also needs read permission.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

}  // namespace

std::optional<unsigned> kind_at(int folder, const std::string& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link as S_IFLNK, not as the kind of what it points to.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st.st_mode & S_IFMT;
}

std::expected<FileDescriptor, SubfolderRefusal> open_subfolder(int at, const std::string& name, bool make, bool* made) {
    if (made) *made = false;
    FileDescriptor folder(::openat(at, name.c_str(), kFolderFlags));
    if (!folder.valid() && errno == ENOENT && make) {
        // EEXIST means the folder appeared between the open and mkdirat. The reopen below then
        // opens that folder, and `made` stays false.
        if (::mkdirat(at, name.c_str(), 0777) == 0) {
            if (made) *made = true;
        } else if (errno != EEXIST) {
            return std::unexpected(SubfolderRefusal{errno, std::nullopt});
        }
        folder.reset(::openat(at, name.c_str(), kFolderFlags));
    }
    if (folder.valid()) return folder;
    // errno is saved before kind_at, whose fstatat can overwrite it.
    const int error = errno;
    return std::unexpected(SubfolderRefusal{error, kind_at(at, name)});
}

std::optional<std::vector<std::string>> names_in(int at, const std::string& name) {
    // fdopendir takes this descriptor over and closedir closes it, so it is closed here only when
    // fdopendir fails.
    const int opened = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return std::nullopt;
    DIR* listing = ::fdopendir(opened);
    if (!listing) {
        ::close(opened);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure. Resetting errno first is what tells the
    // two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    const bool complete = errno == 0;
    ::closedir(listing);
    if (!complete) return std::nullopt;
    return names;
}

int remove_at(int folder, const std::string& name) {
    const auto kind = kind_at(folder, name);
    // Nothing at the name counts as already removed.
    if (!kind) return errno == ENOENT ? 0 : errno;
    if (*kind != S_IFDIR) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;

    // Names first, removals after: a listing may skip or repeat names removed while it runs.
    const auto names = names_in(folder, name);
    // EIO is returned when names_in left no errno to report.
    if (!names) return errno ? errno : EIO;
    auto inside = open_subfolder(folder, name, false);
    if (!inside) return inside.error().error;
    int first_error = 0;
    for (const std::string& child : *names)
        if (const int error = remove_at(inside->get(), child); error && !first_error) first_error = error;
    if (first_error) return first_error;
    // The folder itself goes last, once it is empty, and a name already gone counts as done.
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace corvane
