#include "support/temporary_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "support/os_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The system's temporary area as the environment names it; whether it exists shows when the
// folder is made in it.
fs::path name_pattern(std::string_view prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path area = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
    return area / (std::string(prefix) + "XXXXXX");
}

// Installs leave read-only folders behind (a mounted image's tree, unpacked archives); give
// the owner write access to every folder again so their contents can go.
void make_removable(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

}  // namespace

Result<TemporaryFolder> TemporaryFolder::create(std::string_view prefix) {
    std::string pattern = name_pattern(prefix).native();
    if (!::mkdtemp(pattern.data())) return fail(os_error(errno));
    return TemporaryFolder(fs::path(std::move(pattern)));
}

namespace {

// Whether `folder` still names the folder that `held` is open on.
bool still_named(const fs::path& folder, const FileDescriptor& held) {
    struct stat named {}, open {};
    return ::lstat(folder.c_str(), &named) == 0 && ::fstat(held.get(), &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// The folder opened and locked, or nothing when somebody else holds it or it is not a folder.
std::optional<FileDescriptor> claim(const fs::path& folder) {
    FileDescriptor held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid()) return std::nullopt;
    while (::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return std::nullopt;
    return held;
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    make_removable(path);
    fs::remove_all(path, ec);
}

}  // namespace

Result<TemporaryFolder> TemporaryFolder::create_claimed(std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto created = create(prefix);
        if (!created) return created;
        FileDescriptor held(::open(created->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held.valid() && errno != ENOENT) return fail(os_error(errno));
        // Between the folder's making and its lock, a sweep by another process may have taken it
        // for abandoned: then it is that sweep's to remove, and a new one is made.
        if (held.valid() && ::flock(held.get(), LOCK_EX | LOCK_NB) == 0 && still_named(created->path(), held))
            return TemporaryFolder(created->keep(), std::move(held));
        (void)created->keep();
    }
    return fail("Couldn't make a work folder that stays ours");
}

void TemporaryFolder::remove_abandoned(std::string_view prefix) {
    const fs::path area = name_pattern(prefix).parent_path();
    const std::size_t name_length = prefix.size() + 6;  // mkdtemp's six characters
    std::error_code ec;
    for (auto it = fs::directory_iterator(area, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename();
        if (name.size() != name_length || !name.starts_with(prefix)) continue;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        auto held = claim(folder);
        if (!held || !still_named(folder, *held)) continue;
        remove_tree(folder);
    }
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), claim_(std::move(other.claim_)) {}

TemporaryFolder::~TemporaryFolder() {
    if (!path_.empty()) remove_tree(path_);
}

fs::path TemporaryFolder::keep() { return std::exchange(path_, {}); }

Error temporary_folder_error(std::string_view prefix, const Error& system_error) {
    return Error(system_error.message() + " at path " + name_pattern(prefix).native());
}

}  // namespace corvane
