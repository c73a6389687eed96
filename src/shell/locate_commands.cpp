/*
 * Implements the commands that open or reveal an entry's application and its folders through an
 * Opener. Each command handler gets the entry from the call with with_entry and turns the Status
 * of the matching Opener-level function into an answer with answer_result; find_places instead
 * answers with places_for_entry's list. open_app and reveal_app try the installed record first,
 * then find_entry_app on the entry's components. open_place only acts on a path that
 * places_for_entry lists, so the page cannot open arbitrary folders.
 */
#include "shell/locate_commands.h"

#include <algorithm>
#include <system_error>

#include "command/answers.h"
#include "command/arguments.h"
#include "command/entry_argument.h"
#include "install/installed.h"
#include "paths/missing_requirements.h"
#include "shell/places_for_entry.h"
#include "support/unicode.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

Error not_found(const AppEntry& entry) { return Error("Couldn't find " + entry.name + " on this computer"); }

// Case-insensitive substring test over the required names: "x-Resolve" and "RESOLVE" both match.
// An empty requires_ list gives false.
bool needs_resolve(const AppEntry& entry) {
    return std::ranges::any_of(entry.requires_, [](const std::string& name) {
        return to_lower_full(name).find("resolve") != std::string::npos;
    });
}

// What to reveal from the record: an application before any file, the map's order otherwise.
std::optional<fs::path> recorded_item(const InstalledApp& record) {
    // Holds pointers into record.components, which stays alive for the whole function.
    std::vector<const InstalledComponent*> components;
    for (const auto& [id, component] : record.components) components.push_back(&component);
    // Moves components that have an app_path to the front and keeps map order within each group.
    // For example, map order A(files only), B(app), C(app) becomes B, C, A. The loop then returns
    // the first path that exists, checking a component's app before its files.
    std::ranges::stable_partition(components, [](const InstalledComponent* c) { return c->app_path.has_value(); });
    for (const InstalledComponent* component : components) {
        if (component->app_path)
            if (auto app = existing_path(*component->app_path)) return app;
        for (const std::string& file : component->files)
            if (auto found = existing_path(file)) return found;
    }
    return std::nullopt;
}

}  // namespace

Status open_app(Opener& opener, const AppEntry& entry) {
    // Web entries never look at the installed record or the disk. A missing url fails before the
    // opener is called.
    if (entry.kind == "web") {
        if (!entry.url) return fail("No address set for this app");
        return opener.open(*entry.url);
    }
    if (auto record = lookup_installed(read_installed(), entry)) {
        // Only the first recorded application is tried: a removed bundle falls through to the
        // catalog's hints rather than to another component's bundle.
        auto recorded = std::ranges::find_if(record->components, [](const auto& c) { return c.second.app_path.has_value(); });
        // If that one recorded path no longer exists, the search moves on to the entry's own
        // components.
        if (recorded != record->components.end())
            if (auto app = existing_path(*recorded->second.app_path)) return opener.open(app->string());
    }
    if (auto app = find_entry_app(entry.components)) return opener.open(app->string());
    if (needs_resolve(entry))
        if (auto resolve = davinci_resolve_app())
            return opener.open(resolve->string());
    return fail(not_found(entry));
}

Status reveal_app(Opener& opener, const AppEntry& entry) {
    std::optional<fs::path> target;
    // A record whose items have all vanished leaves target empty, so the entry's components are
    // searched next.
    if (auto record = lookup_installed(read_installed(), entry)) target = recorded_item(*record);
    if (!target) target = find_entry_app(entry.components);
    if (!target) return fail(not_found(entry));
    return opener.reveal(*target);
}

Status open_place(Opener& opener, const AppEntry& entry, const std::string& path) {
    const auto places = places_for_entry(entry);
    // Matches the exact string, so the same folder spelled differently (for example, with a
    // trailing slash) is rejected.
    const auto place = std::ranges::find(places, path, &Place::path);
    if (place == places.end()) return fail("That folder isn't part of this app");
    if (place->reveal) return opener.reveal(place->path);

    // A folder the tool has not filled yet opens at its nearest existing parent.
    for (fs::path folder = place->path;; folder = folder.parent_path()) {
        // Uses the error_code overload so a missing or unreadable folder counts as not a directory
        // instead of throwing.
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return opener.open(folder.string());
        if (folder == folder.parent_path()) break;
    }
    return fail("That folder doesn't exist on this computer");
}

CommandAnswer open_app(const CommandCall& call) {
    return with_entry(call, [&](const AppEntry& entry) { return answer_result(open_app(call.app->opener(), entry)); });
}

CommandAnswer reveal_app(const CommandCall& call) {
    return with_entry(call, [&](const AppEntry& entry) { return answer_result(reveal_app(call.app->opener(), entry)); });
}

CommandAnswer find_places(const CommandCall& call) {
    return with_entry(call, [](const AppEntry& entry) { return answer_with(places_for_entry(entry)); });
}

CommandAnswer open_place(const CommandCall& call) {
    return with_entry(call, [&](const AppEntry& entry) -> CommandAnswer {
        // A missing or unreadable path argument is answered with its own error before any place is
        // looked up.
        auto path = read_text_argument(call, "path");
        if (!path) return std::unexpected(std::move(path.error()));
        return answer_result(open_place(call.app->opener(), entry, *path));
    });
}

}  // namespace corvane
