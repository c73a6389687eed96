#include "install/work_folders.h"

#include <algorithm>
#include <string>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// One folder directly inside the work folder whatever the catalog's id holds: a "/" in it
// would otherwise lead into other folders, or out of the work folder with "..".
fs::path work_subfolder(const fs::path& work, std::string prefix, const Component& component) {
    std::string name = std::move(prefix) + component.id;
    std::ranges::replace(name, '/', '_');
    std::ranges::replace(name, '\0', '_');
    return work / name;
}

}  // namespace

fs::path unpack_folder(const fs::path& work, const Component& component) {
    return work_subfolder(work, "unpacked-", component);
}

fs::path mount_point(const fs::path& work, const Component& component) {
    return work_subfolder(work, "mnt-", component);
}

}  // namespace corvane
