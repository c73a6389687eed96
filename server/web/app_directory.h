// What the pages need to know of the suite's apps: their names, and which of them a user may
// install (an administrator or an "all" account every one, anyone else their grants, former
// ids included).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/account_store.h"

namespace corvane::server::web {

struct AppName {
    std::string id{};
    std::string name{};
};

class AppDirectory {
public:
    virtual ~AppDirectory() = default;
    // The catalog's name of the app, or the id itself for an app the catalog no longer lists.
    virtual std::string name_of(std::string_view app_id) const = 0;
    virtual std::vector<AppName> accessible(const User& user, const std::vector<std::string>& grants) const = 0;
};

}  // namespace corvane::server::web
