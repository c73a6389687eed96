/*
 * Builds the catalog the page shows. It reads the settings, fetches the configured document with
 * the release access's client and token, merges in each document that document includes, then adds
 * discovered packs whose ids are not present yet. A failed include or pack discovery becomes a
 * warning, and the warnings are joined into one text. A failure to get access or to fetch the main
 * document switches to the saved catalog-cache copy, else to the built-in catalog. A successful
 * remote load is written as the new cache before it is returned.
 */
#include "catalog/load_catalog.h"

#include <algorithm>
#include <vector>

#include "catalog/api_access.h"
#include "catalog/app_data_folder.h"
#include "catalog/bundled_catalog.h"
#include "catalog/discover_packs.h"
#include "catalog/fetch_catalog_json.h"
#include "catalog/local_file.h"
#include "catalog/merge_catalog.h"
#include "platform/http_client.h"
#include "support/product.h"
#include "support/unicode.h"

namespace corvane {
namespace {

constexpr std::string_view kCacheStem = "catalog-cache";

// Joins the warnings with a spaced middle dot, e.g. ["a", "b"] gives "a · b". A single warning
// stays as it is, and an empty list gives no warning, so a clean remote load carries none.
std::optional<std::string> joined_warnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return std::nullopt;
    std::string joined = warnings.front();
    for (auto it = warnings.begin() + 1; it != warnings.end(); ++it) joined += " \u00B7 " + *it;
    return joined;
}

// Tags the built-in catalog as "bundled"; the only way this fails is that the built-in document
// does not read.
[[nodiscard]] Result<LoadedCatalog> bundled(std::optional<std::string> warning) {
    auto catalog = bundled_catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    return LoadedCatalog{std::move(*catalog), "bundled", std::move(warning)};
}

// The remote catalog could not be had: the saved copy, else the built-in catalog.
[[nodiscard]] Result<LoadedCatalog> fall_back(Error remote_error) {
    // Without a data folder the load fails here, and the built-in catalog is not tried.
    auto folder = app_data_folder();
    if (!folder) return fail(std::move(folder.error()));
    std::string warning =
        "Couldn't refresh the app list (" + error_text(std::move(remote_error)) + "). Showing the last saved list.";
    // A cache file that is missing or does not parse as a catalog falls through to the built-in
    // catalog with the same warning.
    if (auto text = read_text_file(json_file_path(*folder, kCacheStem))) {
        if (auto saved = parse_catalog(*text)) return LoadedCatalog{std::move(*saved), "cache", std::move(warning)};
    }
    return bundled(std::move(warning));
}

// A pack whose id already names an app is skipped, so catalog entries win over packs. A pack
// repeated within `packs` is added once, because the first copy is already in catalog.apps when
// the second is checked.
void add_packs(Catalog& catalog, std::vector<AppEntry>&& packs) {
    for (AppEntry& pack : packs)
        if (std::ranges::find(catalog.apps, pack.id, &AppEntry::id) == catalog.apps.end())
            catalog.apps.push_back(std::move(pack));
}

}  // namespace

std::string catalog_address(const Settings& settings) {
    if (settings.catalog_url && !trim_white_space(*settings.catalog_url).empty()) return *settings.catalog_url;
    return std::string(product::kDefaultCatalogUrl);
}

Result<LoadedCatalog> load_catalog() {
    const Settings settings = read_settings();
    const std::string address = catalog_address(settings);
    // A placeholder address has never been set up: the built-in catalog, quietly.
    if (address.find("REPLACE-") != std::string::npos) return bundled(std::nullopt);

    // A failure to get access takes the same fallback path as a failed fetch.
    auto access = release_access(settings);
    if (!access) return fall_back(std::move(access.error()));
    // The same client and token serve the main document, every include and the pack discovery.
    auto& [client, token] = *access;
    std::vector<std::string> warnings;
    auto fetched = fetch_catalog_json(client, address, token);
    if (!fetched) return fall_back(std::move(fetched.error()));
    Catalog catalog = std::move(*fetched);

    // Only the fetched document's own includes: the merge drops those of included documents.
    const std::vector<std::string> includes = catalog.includes;
    // Iterates a copy taken before any merge changes `catalog`. A failed include leaves the
    // catalog as it was and adds a warning of the form "Couldn't load <address> (<reason>)".
    for (const std::string& include : includes) {
        auto included = fetch_catalog_json(client, include, token);
        if (included)
            merge_catalog(catalog, std::move(*included));
        else
            warnings.push_back("Couldn't load " + include + " (" + error_text(std::move(included.error())) + ")");
    }

    // Packs are added after the includes, so an app from an included document keeps its id against
    // a pack.
    if (auto packs = discover_packs(client, token))
        add_packs(catalog, std::move(*packs));
    else
        warnings.push_back("Couldn't load LUT and template packs (" + error_text(std::move(packs.error())) + ")");

    // The saved copy only matters after a later failure; not saving it is no reason to fail now.
    (void)write_local_file(kCacheStem, catalog);

    // The source is "remote" even when some includes or the packs failed; those failures show only
    // in the warning.
    return LoadedCatalog{std::move(catalog), "remote", joined_warnings(warnings)};
}

}  // namespace corvane
