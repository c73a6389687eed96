// Which app a release belongs to, from the catalog the launcher itself shows.
//
// An app's releases live in its repository (or a component's own). Where several apps share one
// repository their tag rules decide, as the launcher's own lookup does: a tag prefix followed
// only by digits and dots. The catalog repository's launcher releases ("v" and a digit) belong to
// no app and are anyone's. Repository names compare without regard to case, as GitHub's do.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalog_records.h"

namespace corvane::relay {

struct ReleaseOwner {
    enum Kind {
        anyone,     // the launcher's own releases
        app,        // `app_id` with `former_ids`
        unclaimed,  // a release in a named repository that no app's rule takes
    };
    Kind kind = unclaimed;
    std::string app_id;
    std::vector<std::string> former_ids;
};

class RepositoryApps {
public:
    RepositoryApps() = default;
    // `catalog_repository`: where the catalog document and the launcher's releases live;
    // `document_repositories`: every repository a catalog document was read from.
    RepositoryApps(const Catalog& catalog, std::string_view catalog_repository,
                   const std::set<std::string>& document_repositories);

    // The catalog names the repository's releases (an app's, or the launcher's).
    bool has_releases(std::string_view repository) const;
    // The catalog's documents are read from the repository.
    bool has_documents(std::string_view repository) const;
    ReleaseOwner owner_of(std::string_view repository, std::string_view tag) const;
    // The repository as the catalog writes it, so that one upstream answer serves every spelling.
    std::string spelling(std::string_view repository) const;

    // Every app id of the catalog (installable or not), for account requests.
    const std::set<std::string>& app_ids() const { return app_ids_; }

private:
    struct Claim {
        std::string app_id;
        std::vector<std::string> former_ids;
        std::optional<std::string> tag_prefix;
    };
    std::map<std::string, std::vector<Claim>> claims_;  // lower-case repository → apps
    std::set<std::string> documents_;                   // lower-case
    std::map<std::string, std::string> spellings_;      // lower-case → as written
    std::string catalog_repository_;                    // lower-case
    std::set<std::string> app_ids_;
};

// Whether `tag` is `prefix` followed by at least one of "0"-"9" and ".", and nothing else.
bool tag_has_prefix(std::string_view tag, std::string_view prefix);

}  // namespace corvane::relay
