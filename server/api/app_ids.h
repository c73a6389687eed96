// The suite's apps as the server knows them: every current app id, and the ids apps had
// before, which grants and requests made under an old id still answer to.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane::server {

struct AppIds {
    std::set<std::string, std::less<>> ids;
    std::map<std::string, std::string, std::less<>> current_of_former;

    // The current id of the app that has or had `id`; none when no app does.
    std::optional<std::string> current(std::string_view id) const;
};

AppIds app_ids_of(const Catalog& catalog);

// Where the app ids come from. The answer may change while the server runs (a catalog that is
// fetched again); each caller takes one snapshot per request.
class AppSource {
public:
    virtual ~AppSource() = default;
    virtual std::shared_ptr<const AppIds> app_ids() const = 0;
};

// A fixed catalog document: a file, or the one built into the program when `file` is empty.
Result<std::unique_ptr<AppSource>> catalog_app_source(const std::string& file);

}  // namespace corvane::server
