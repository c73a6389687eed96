#include "support/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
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

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

void remove_folder_tree(const fs::path& folder) {
    std::error_code ec;
    if (fs::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    make_removable(folder);
    fs::remove_all(folder, ec);
}

TemporaryFolder::~TemporaryFolder() {
    if (!path_.empty()) remove_folder_tree(path_);
}

fs::path TemporaryFolder::keep() { return std::exchange(path_, {}); }

Error temporary_folder_error(std::string_view prefix, const Error& system_error) {
    return Error(system_error.message() + " at path " + name_pattern(prefix).native());
}

}  // namespace corvane
