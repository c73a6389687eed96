#include "install/install_files.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/apply_file_ops.h"
#include "install/content_root.h"
#include "install/lower_extension.h"
#include "install/walk_folder.h"
#include "install/work_folders.h"
#include "install/zip/unpack_zip.h"
#include "paths/map_rule_folders.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Folders that the host applications treat as one item: replaced and copied whole.
constexpr std::array<std::string_view, 7> kBundleExtensions = {
    "app", "bundle", "vst3", "component", "aaxplugin", "plugin", "framework",
};

bool is_bundle(const fs::path& folder) {
    return std::ranges::find(kBundleExtensions, lower_extension(folder)) != kBundleExtensions.end();
}

// Everything one rule contributes for one destination folder.
struct Collected {
    std::vector<FileOp> ops;
    std::vector<std::string> files;
};

[[nodiscard]] Status collect(const fs::path& source, const fs::path& target, Collected& out) {
    return walk_folder(source, kEveryDepth, WalkErrors::fail, [&](const WalkedEntry& entry) {
        if (entry.path.filename() == ".DS_Store") return true;
        const fs::path to = target / entry.relative;
        if (entry.type != fs::file_type::directory) {
            out.files.push_back(to_valid_utf8(to.native()));
            out.ops.emplace_back(FileOp::Copy{entry.path, to});
            return false;
        }
        if (!is_bundle(entry.path)) return true;
        out.files.push_back(to_valid_utf8(to.native()));
        out.ops.emplace_back(FileOp::Remove{to});
        out.ops.emplace_back(FileOp::Copy{entry.path, to});
        return false;
    });
}

std::string from_list(const std::vector<MapRule>& map) {
    std::string list;
    for (const MapRule& rule : map) {
        if (!list.empty()) list += ", ";
        list += rule.from;
    }
    return list;
}

}  // namespace

Result<InstalledComponent> install_files(const Component& component, const fs::path& download, const fs::path& work,
                                         CommandRunner& runner) {
    const fs::path unpacked = unpack_folder(work, component);
    if (auto done = unpack_zip(download, unpacked); !done) return fail(std::move(done.error()));
    const fs::path root = find_content_root(unpacked, component.map);

    Collected collected;
    for (const MapRule& rule : component.map) {
        const auto source = rule_source(root, rule.from);
        std::error_code ec;
        if (!source || !fs::exists(*source, ec)) continue;
        auto targets = map_rule_folders(rule);
        if (!targets) return fail(std::move(targets.error()));
        for (const fs::path& target : *targets) {
            // A `from` naming a file has nothing below it and contributes nothing.
            if (!fs::is_directory(*source, ec)) continue;
            if (auto walked = collect(*source, target, collected); !walked) return fail(std::move(walked.error()));
        }
    }

    if (collected.ops.empty())
        return fail(component.label + " didn't contain any of the expected folders (" + from_list(component.map) + ")");
    if (auto applied = apply_file_ops(std::move(collected.ops), runner); !applied) return fail(std::move(applied.error()));
    return InstalledComponent{.files = std::move(collected.files), .app_path = std::nullopt};
}

}  // namespace corvane
