/*
 * Walks paths below a base folder without passing links. names_below lexically splits a path into
 * the names under the base, and reach_folder opens the base and then each name in turn from the
 * previous folder's descriptor, recording where and why it stopped.
 */
#include "install/confined_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "support/folder_at.h"

namespace corvane {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> names_below(const fs::path& within, const fs::path& path) {
    if (!within.is_absolute() || !path.is_absolute()) return std::nullopt;
    const fs::path base = within.lexically_normal();
    const fs::path target = path.lexically_normal();
    auto b = base.begin();
    auto t = target.begin();
    // An empty element, left by a base ending in "/", does not have to match. For example, base
    // "/A" and path "/A/b/c" give {"b", "c"}.
    for (; b != base.end() && !b->empty(); ++b, ++t)
        if (t == target.end() || *t != *b) return std::nullopt;
    std::vector<std::string> names;
    for (; t != target.end(); ++t)
        if (!t->empty()) names.push_back(t->native());
    // A path equal to its base, or above it, gives none.
    if (names.empty()) return std::nullopt;
    return names;
}

ReachedFolder reach_folder(const fs::path& within, std::span<const std::string> names, bool make,
                           std::vector<fs::path>* made) {
    ReachedFolder reached;
    if (make) {
        std::error_code ec;
        // A failure here is ignored; the open below reports the base as missing or denied.
        fs::create_directories(within, ec);
    }
    FileDescriptor folder(::open(within.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        // Only a missing or non-folder base counts as missing; any other open error is denied.
        reached.reach = errno == ENOENT || errno == ENOTDIR ? Reach::missing : Reach::denied;
        reached.error = errno;
        reached.stopped_at = within;
        return reached;
    }
    fs::path way = within;
    for (const std::string& name : names) {
        way /= name;
        bool made_here = false;
        // Each name is opened relative to the folder reached so far, so the walk never re-resolves
        // the path text.
        auto next = open_subfolder(folder.get(), name, make, &made_here);
        if (!next) {
            const auto& refusal = next.error();
            reached.error = refusal.error;
            reached.stopped_at = way;
            // A name that is a symbolic link stops the walk as `link`; a plain ENOENT with no kind
            // found is missing, and anything else is denied.
            if (refusal.kind == S_IFLNK) reached.reach = Reach::link;
            else if (refusal.error == ENOENT && !refusal.kind) reached.reach = Reach::missing;
            else reached.reach = Reach::denied;
            return reached;
        }
        // Only folders this call created are recorded.
        if (made_here && made) made->push_back(way);
        folder = std::move(*next);
    }
    reached.reach = Reach::reached;
    reached.folder = std::move(folder);
    return reached;
}

}  // namespace corvane
