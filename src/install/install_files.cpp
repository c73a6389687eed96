/*
 * Installs a "files" component. It unpacks the zip, finds the content root, and for each map rule
 * walks the rule's source folder. For each of the rule's target folders, every file becomes a
 * staged copy and every bundle folder a staged remove-then-copy. Symbolic links are checked so
 * that their targets cannot leave the source folder. All operations are collected first and staged
 * in one call at the end, so any failure before that stages nothing.
 */
#include "install/install_files.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/content_root.h"
#include "install/lower_extension.h"
#include "install/walk_folder.h"
#include "install/work_folders.h"
#include "install/zip/unpack_zip.h"
#include "paths/install_location.h"
#include "paths/map_rule_folders.h"
#include "platform/home.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Folders that the host applications treat as one item: replaced and copied whole.
constexpr std::array<std::string_view, 7> kBundleExtensions = {
    "app", "bundle", "vst3", "component", "aaxplugin", "plugin", "framework",
};

// For example, "Reverb.vst3" counts as a bundle while a plain "Presets" folder does not.
bool is_bundle(const fs::path& folder) {
    return std::ranges::find(kBundleExtensions, lower_extension(folder)) != kBundleExtensions.end();
}

// Everything one rule contributes for one destination folder.
struct Collected {
    // Operations in walk order; a bundle's Remove always sits directly before its Copy.
    std::vector<FileOp> ops;
    // Destination paths as UTF-8, one per copied file or whole bundle, returned as the component's
    // recorded files.
    std::vector<std::string> files;
};

// A link is judged where it will be installed, not where it sits in the archive: its target,
// read from the link's own folder, must stay inside the rule's folder, by name and on the disk
// (a link may lead through another link of the same pack).
bool link_stays_inside(const fs::path& source, const WalkedEntry& link, const fs::path& target) {
    if (target.empty() || target.is_absolute()) return false;
    // Depth starts at the number of folders between the rule's folder and the link. For a link at
    // "a/b/l" it starts at 2: "../../x" ends at 0 and passes, while "../../../x" reaches -1 and
    // fails.
    long depth = static_cast<long>(std::ranges::distance(link.relative.parent_path()));
    for (const fs::path& part : target) {
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    std::error_code ec;
    // The lexical check cannot see targets that pass through other links, so the target is also
    // resolved on disk and must start with the canonical rule folder. An error resolving the rule
    // folder refuses the link.
    const fs::path resolved = fs::weakly_canonical(link.path.parent_path() / target, ec);
    const fs::path root = fs::canonical(source, ec);
    if (ec) return false;
    const auto [end, _] = std::ranges::mismatch(root, resolved);
    return end == root.end();
}

[[nodiscard]] Status collect(const Component& component, const fs::path& source, const fs::path& target,
                             const fs::path& within, Collected& out) {
    std::optional<Error> refused;
    auto walked = walk_folder(source, kEveryDepth, WalkErrors::fail, [&](const WalkedEntry& entry) {
        // Finder's .DS_Store files are neither copied nor recorded.
        if (entry.path.filename() == ".DS_Store") return true;
        const fs::path to = target / entry.relative;
        // The same rule folder is walked once per target, so a link is judged against the rule's
        // folder each time.
        if (entry.type == fs::file_type::symlink) {
            std::error_code ec;
            const fs::path points_to = fs::read_symlink(entry.path, ec);
            // Only the first bad or unreadable link is kept for the message. Later ones fall
            // through as ordinary entries, which does not matter because the refusal replaces the
            // whole result.
            if ((ec || !link_stays_inside(source, entry, points_to)) && !refused) {
                refused = Error(component.label + " holds a link that leads outside its folder: " +
                                to_valid_utf8(entry.relative.native()) + " -> " + to_valid_utf8(points_to.native()));
                return false;
            }
        }
        // A link to a folder has type symlink, not directory, so it is copied as a link rather
        // than walked into.
        if (entry.type != fs::file_type::directory) {
            out.files.push_back(to_valid_utf8(to.native()));
            out.ops.emplace_back(FileOp::Copy{entry.path, to, within});
            return false;
        }
        // Ordinary folders are descended into so their files are copied one by one beside whatever
        // the destination already holds. A bundle is replaced whole, with its old copy removed
        // first so no stale files remain inside it.
        if (!is_bundle(entry.path)) return true;
        out.files.push_back(to_valid_utf8(to.native()));
        out.ops.emplace_back(FileOp::Remove{to, within});
        out.ops.emplace_back(FileOp::Copy{entry.path, to, within});
        return false;
    });
    // A refused link outranks whatever the walk itself returned.
    if (refused) return fail(std::move(*refused));
    return walked;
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
                                         FileChanges& changes) {
    const fs::path unpacked = unpack_folder(work, component);
    if (auto done = unpack_zip(download, unpacked); !done) return fail(std::move(done.error()));
    // rule_source resolves each rule's `from` below this root.
    const fs::path root = find_content_root(unpacked, component.map);
    const auto locations = every_install_location(home_folder());

    Collected collected;
    for (const MapRule& rule : component.map) {
        const auto source = rule_source(root, rule.from);
        std::error_code ec;
        // A rule whose source is missing is skipped rather than failing; only when nothing at all
        // was collected does the check below fail.
        if (!source || !fs::exists(*source, ec)) continue;
        auto targets = map_rule_folders(rule);
        if (!targets) return fail(std::move(targets.error()));
        for (const fs::path& target : *targets) {
            // A `from` naming a file has nothing below it and contributes nothing.
            if (!fs::is_directory(*source, ec)) continue;
            // Each copy is confined to the install location that holds the target, or to the
            // target itself when none does.
            const fs::path within = confining_location(target, locations).value_or(target);
            if (auto walked = collect(component, *source, target, within, collected); !walked)
                return fail(std::move(walked.error()));
        }
    }

    // Also reached when every source found was a file, since files contribute nothing.
    if (collected.ops.empty())
        return fail(component.label + " didn't contain any of the expected folders (" + from_list(component.map) + ")");
    if (auto staged = changes.stage(std::move(collected.ops)); !staged) return fail(std::move(staged.error()));
    return InstalledComponent{.files = std::move(collected.files), .app_path = std::nullopt};
}

}  // namespace corvane
