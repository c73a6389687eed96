// The suite's apps as the server knows them: every current app id, and the ids apps had
// before, which grants and requests made under an old id still answer to.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalog_records.h"
#include "storage/account_store.h"
#include "support/error.h"

namespace corvane::server {

struct AppIds {
    std::set<std::string, std::less<>> ids;
    std::map<std::string, std::string, std::less<>> current_of_former;
    // The catalog's name of each current app, for the pages and the mail.
    std::map<std::string, std::string, std::less<>> names;

    // The current id of the app that has or had `id`; none when no app does.
    std::optional<std::string> current(std::string_view id) const;
    // The apps `user` may install: every one for an administrator or an "all" account, else
    // the granted ones (a grant made under a former id is a grant of the app).
    std::set<std::string> may_install(const User& user, const std::vector<std::string>& grants) const;
    // The name people know the app by; the id for an app the catalog does not list.
    std::string name_of(std::string_view id) const;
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
[[nodiscard]] Result<std::unique_ptr<AppSource>> catalog_app_source(const std::string& file);

}  // namespace corvane::server
