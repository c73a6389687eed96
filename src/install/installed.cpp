/*
 * Reads the installed registry and finds an entry's record. The lookup tries the entry's current
 * id first, then each former id in listed order.
 */
#include "install/installed.h"

#include "catalog/local_file.h"

namespace corvane {

Installed read_installed() { return read_local_file<Installed>(kInstalledStem).value_or(Installed{}); }

std::optional<InstalledApp> lookup_installed(const Installed& installed, const AppEntry& entry) {
    if (auto it = installed.apps.find(entry.id); it != installed.apps.end()) return it->second;
    for (const std::string& former : entry.former_ids)
        if (auto it = installed.apps.find(former); it != installed.apps.end()) return it->second;
    return std::nullopt;
}

}  // namespace corvane
