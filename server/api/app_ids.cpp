/*
 * Maps app ids, current or former, onto the catalog's current ids and names. app_ids_of builds an
 * AppIds from a Catalog, and catalog_app_source reads that catalog from a file or from the bundled
 * one and wraps the result in a FixedAppSource. current resolves one id, and may_install and
 * name_of both build on it.
 */
#include "api/app_ids.h"

#include <fstream>
#include <sstream>

#include "catalog/bundled_catalog.h"

namespace corvane::server {

namespace {

// Holds one AppIds for its whole life, so every caller of app_ids gets a shared pointer to the
// same immutable set.
class FixedAppSource final : public AppSource {
public:
    explicit FixedAppSource(AppIds ids) : ids_(std::make_shared<const AppIds>(std::move(ids))) {}
    std::shared_ptr<const AppIds> app_ids() const override { return ids_; }

private:
    std::shared_ptr<const AppIds> ids_;
};

}  // namespace

// A current id comes back as it is, a former id gives the id it now goes by, and an unknown id
// gives none. For example, if app "x" lists former id "y", then current("y") is "x".
std::optional<std::string> AppIds::current(std::string_view id) const {
    if (auto it = ids.find(id); it != ids.end()) return *it;
    if (auto it = current_of_former.find(id); it != current_of_former.end()) return it->second;
    return std::nullopt;
}

std::set<std::string> AppIds::may_install(const User& user, const std::vector<std::string>& grants) const {
    // Admins and users with all get every current id. Others get their grants mapped to current
    // ids, and a grant the catalog doesn't know is kept as written.
    if (user.admin || user.all) return {ids.begin(), ids.end()};
    std::set<std::string> apps;
    for (const auto& id : grants) apps.insert(current(id).value_or(id));
    return apps;
}

// Falls back to the id as given when it doesn't resolve or its app has no name.
std::string AppIds::name_of(std::string_view id) const {
    const auto app = current(id);
    const auto found = app ? names.find(*app) : names.end();
    return found != names.end() ? found->second : std::string(id);
}

AppIds app_ids_of(const Catalog& catalog) {
    AppIds result;
    for (const auto& app : catalog.apps) {
        result.ids.insert(app.id);
        result.names.emplace(app.id, app.name);
    }
    // A former id that is some app's current id stays that app's: the newer naming wins.
    for (const auto& app : catalog.apps)
        for (const auto& former : app.former_ids)
            if (!result.ids.contains(former)) result.current_of_former.emplace(former, app.id);
    return result;
}

// An empty path selects the bundled catalog, and the error text names whichever source failed.
Result<std::unique_ptr<AppSource>> catalog_app_source(const std::string& file) {
    Result<Catalog> catalog = [&]() -> Result<Catalog> {
        if (file.empty()) return bundled_catalog();
        std::ifstream in(file, std::ios::binary);
        if (!in) return fail("Couldn't open " + file);
        std::ostringstream text;
        text << in.rdbuf();
        return parse_catalog(text.str());
    }();
    if (!catalog) return fail(Error::caused_by("Couldn't read " + (file.empty() ? std::string("the built-in catalog") : "the catalog " + file), catalog.error()));
    return std::make_unique<FixedAppSource>(app_ids_of(*catalog));
}

}  // namespace corvane::server
