/*
 * Lists the numbered version folders in the user's Blender support folder; the no-argument form
 * reads the home folder and passes it to the form that does the work.
 */
#include "paths/blender_version_dirs.h"

#include <algorithm>
#include <system_error>

#include "platform/home.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

std::vector<fs::path> blender_version_dirs() { return blender_version_dirs(home_folder()); }

std::vector<fs::path> blender_version_dirs(const std::optional<fs::path>& home) {
    std::vector<fs::path> folders;
    if (!home) return folders;
    std::error_code ec;
    fs::directory_iterator it(*home / "Library/Application Support/Blender", ec);
    if (ec) return folders;
    // An error while stepping ends the listing with the folders found so far rather than failing.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        // Names must start with a digit and be valid UTF-8, so entries like ".hidden" or "Extras"
        // are skipped.
        if (name.empty() || name[0] < '0' || name[0] > '9' || !is_valid_utf8(name)) continue;
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder counts; an error reading the type just
        // skips the entry.
        if (fs::is_directory(it->path(), type_ec)) folders.push_back(it->path());
    }
    // Plain byte order of the names; the folders share their parent, so the full paths sort alike.
    std::ranges::sort(folders, {}, [](const fs::path& p) -> const std::string& { return p.native(); });
    return folders;
}

}  // namespace corvane
