#include "install/walk_folder.h"

#include <system_error>
#include <vector>

#include "support/os_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// One open folder of the walk: its iterator and its path relative to the root.
struct Level {
    fs::directory_iterator entries;
    fs::path relative;
};

}  // namespace

Status walk_folder(const fs::path& root, int max_depth, WalkErrors errors,
                   const std::function<bool(const WalkedEntry&)>& visit) {
    const auto failed = [&](const std::error_code& ec) -> Status {
        if (errors == WalkErrors::fail) return fail(os_error(ec));
        return {};
    };

    // An explicit stack rather than recursion: archives can nest folders very deeply.
    std::vector<Level> open;
    const auto enter = [&](const fs::path& folder, fs::path relative) -> Status {
        std::error_code ec;
        fs::directory_iterator entries(folder, ec);
        if (ec) return failed(ec);
        open.push_back({std::move(entries), std::move(relative)});
        return {};
    };
    if (max_depth < 1) return {};
    if (auto opened = enter(root, {}); !opened) return opened;

    while (!open.empty()) {
        Level& level = open.back();
        if (level.entries == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry entry = *level.entries;
        const fs::path relative = level.relative / entry.path().filename();
        const int depth = static_cast<int>(open.size());

        std::error_code ec;
        level.entries.increment(ec);
        if (ec) {
            // The rest of this folder cannot be listed; the entry in hand still counts.
            if (auto handled = failed(ec); !handled) return handled;
            level.entries = fs::directory_iterator();
        }

        const fs::file_status status = entry.symlink_status(ec);
        if (ec) {
            if (auto handled = failed(ec); !handled) return handled;
            continue;
        }
        const bool wants_in = visit({entry.path(), relative, depth, status.type()});
        if (wants_in && status.type() == fs::file_type::directory && depth < max_depth)
            if (auto opened = enter(entry.path(), relative); !opened) return opened;
    }
    return {};
}

}  // namespace corvane
