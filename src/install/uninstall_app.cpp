/*
 * Removes an entry either from its install record or, when there is no record, by moving its
 * application bundle to the Trash. With a record, the recorded files are removed in a blocking
 * job, and the record is then dropped from the registry under update_installed. Paths the removal
 * left alone are listed in the message. Without a record, the catalog values are checked first.
 */
#include "command/answers.h"
#include "command/entry_argument.h"
#include "install/blocking_job.h"
#include "install/install_commands.h"
#include "install/installed_files.h"
#include "install/move_to_trash.h"
#include "install/save_installed.h"
#include "paths/app_folder.h"
#include "support/unicode.h"

namespace corvane {

Result<std::string> uninstall_app(const AppEntry& entry, const InstallTools& tools) {
    if (auto record = lookup_installed(read_installed(), entry)) {
        // The removal returns the recorded paths it did not touch; an empty list means everything
        // went.
        auto left_alone = run_blocking_job([&] { return remove_installed_files(*record, tools.runner); });
        if (!left_alone) return fail(std::move(left_alone.error()));
        // The registry is changed only after the files are gone. The former ids are erased too, so
        // no record under an earlier id of the entry stays behind.
        auto saved = update_installed([&](Installed& registry) {
            registry.apps.erase(entry.id);
            for (const std::string& former : entry.former_ids) registry.apps.erase(former);
        });
        if (!saved) return fail(std::move(saved.error()));
        if (left_alone->empty()) return entry.name + " removed";
        // A registry that names paths the launcher never installs was written by someone else:
        // the user hears which of them stayed.
        std::string message = entry.name + " removed. Left alone, as they lie outside its install folders:";
        for (const auto& path : *left_alone) message += " " + to_valid_utf8(path.native());
        return message;
    }

    // Without a record the catalog's application names say what goes to the Trash.
    if (auto safe = check_catalog_values(entry); !safe) return fail(std::move(safe.error()));
    for (const Component& component : entry.components) {
        const auto app = find_installed_app(component);
        // Only the first component whose app is found goes to the Trash; the loop returns right
        // after it.
        if (!app) continue;
        if (auto trashed = move_to_trash(*app, tools.runner); !trashed) return fail(std::move(trashed.error()));
        return entry.name + " moved to the Trash";
    }
    // Reached when no component's app is found, so nothing was moved.
    return fail(entry.name +
                " was installed outside Corvane, so it doesn't know which files are its. Click Reinstall to let "
                "Corvane take it over, or use the app's own uninstaller.");
}

CommandAnswer uninstall_app(const CommandCall& call) {
    return with_unchecked_entry(
        call, [](const AppEntry& entry) { return answer_result(uninstall_app(entry, system_install_tools())); });
}

}  // namespace corvane
