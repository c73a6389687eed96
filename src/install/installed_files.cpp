#include "install/installed_files.h"

#include <system_error>

#include "install/apply_file_ops.h"
#include "install/lower_extension.h"
#include "install/move_to_trash.h"

namespace corvane {

namespace fs = std::filesystem;

std::vector<FileOp> stale_file_removals(const InstalledApp& old, const std::set<std::string>& keep) {
    std::vector<FileOp> removals;
    for (const auto& [id, component] : old.components)
        for (const std::string& file : component.files)
            if (!keep.contains(file)) removals.push_back(FileOp::Remove{fs::path(file)});
    return removals;
}

void prune_after_update(const InstalledApp& old, const InstalledApp& installed, CommandRunner& runner) {
    std::set<std::string> keep;
    for (const auto& [id, component] : installed.components) keep.insert(component.files.begin(), component.files.end());
    if (auto removals = stale_file_removals(old, keep); !removals.empty())
        (void)apply_file_ops(std::move(removals), runner);

    for (const auto& [id, component] : old.components) {
        if (!component.app_path) continue;
        const auto now = installed.components.find(id);
        if (now == installed.components.end() || !now->second.app_path) continue;
        const fs::path old_app(*component.app_path);
        const fs::path new_app(*now->second.app_path);
        std::error_code ec;
        if (old_app == new_app || !fs::exists(new_app, ec) || !fs::exists(old_app, ec)) continue;
        if (lower_extension(old_app) != "app") continue;
        (void)move_to_trash(old_app, runner);
    }
}

Status remove_installed_files(const InstalledApp& record, CommandRunner& runner) {
    std::vector<FileOp> removals;
    for (const auto& [id, component] : record.components) {
        for (const std::string& file : component.files) removals.push_back(FileOp::Remove{fs::path(file)});
        if (component.app_path) removals.push_back(FileOp::Remove{fs::path(*component.app_path)});
    }
    return apply_file_ops(std::move(removals), runner);
}

}  // namespace corvane
