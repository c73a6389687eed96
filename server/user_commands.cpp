/*
 * Carries out the user add, grant and list commands against the account store named in the
 * options. run_user_command checks the verb's word count and flags, opens the store, then hands it
 * to one helper. That helper returns the text to print or an Error. add and grant check the e-mail
 * address first and stamp their changes with the current time in whole seconds.
 */
#include "user_commands.h"

#include <chrono>

#include "api/app_ids.h"
#include "storage/account_store.h"

namespace corvane::server {

namespace {

const char* kUsage = "Use: user add EMAIL [--admin] [--all] | user grant EMAIL APP_ID | user list";

Time now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// The address needs an '@' that is neither first nor last, at most 254 characters, and none of
// blank, tab, line break, < > , ; or ". So "a@b" passes, while "@b" and "a b@c" fail.
[[nodiscard]] Status check_email(const std::string& email) {
    auto at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.size() > 254 ||
        email.find_first_of(" \t\r\n<>,;\"") != std::string::npos)
        return fail(email + " is not an e-mail address");
    return {};
}

[[nodiscard]] Result<std::string> add(AccountStore& store, const Options& options) {
    const std::string& email = options.command[2];
    if (auto ok = check_email(email); !ok) return fail(ok.error());
    auto added = store.add_user(email, options.admin, options.all, now());
    if (!added) return fail(added.error());
    // The flags come from the stored user, so the output reads for example "Added a@b admin".
    std::string flags = std::string(added->user.admin ? " admin" : "") + (added->user.all ? " all" : "");
    return (added->created ? "Added " : "Updated ") + added->user.email + flags + "\n";
}

[[nodiscard]] Result<std::string> grant(AccountStore& store, const Options& options) {
    const std::string& email = options.command[2];
    if (auto ok = check_email(email); !ok) return fail(ok.error());
    auto source = catalog_app_source(options.catalog.value_or(""));
    if (!source) return fail(source.error());
    // Fails when the catalog has no current app for the given id; the id it returns is the one
    // granted and printed.
    auto app = (*source)->app_ids()->current(options.command[3]);
    if (!app) return fail("No app has the id " + options.command[3]);
    // Granting to someone who has not signed in yet makes their account, as a sign-in would.
    auto user = store.add_user(email, false, false, now());
    if (!user) return fail(user.error());
    if (auto granted = store.grant(user->user.id, *app, now()); !granted) return fail(granted.error());
    return "Granted " + *app + " to " + user->user.email + "\n";
}

[[nodiscard]] Result<std::string> list(AccountStore& store) {
    auto users = store.list_users();
    if (!users) return fail(users.error());
    std::string text;
    // One line per user, for example "a@b  admin  apps: x y".
    for (const auto& [user, apps] : *users) {
        text += user.email;
        if (user.admin) text += "  admin";
        if (user.all) text += "  all";
        if (!apps.empty()) {
            text += "  apps:";
            for (const auto& app : apps) text += " " + app;
        }
        text += "\n";
    }
    return text;
}

}  // namespace

Result<std::string> run_user_command(const Options& options) {
    const auto& words = options.command;
    std::string verb = words.size() > 1 ? words[1] : "";
    // The counts include "user" and the verb, so "user grant a@b x" has 4 words; an unknown verb
    // gives 0 and the usage text.
    std::size_t expected = verb == "add" ? 3 : verb == "grant" ? 4 : verb == "list" ? 2 : 0;
    if (expected == 0 || words.size() != expected) return fail(kUsage);
    // --admin and --all are refused with grant and list rather than ignored.
    if ((options.admin || options.all) && verb != "add") return fail("--admin and --all go with user add");
    auto store = AccountStore::open(options.database);
    if (!store) return fail(store.error());
    if (verb == "add") return add(**store, options);
    if (verb == "grant") return grant(**store, options);
    return list(**store);
}

}  // namespace corvane::server
