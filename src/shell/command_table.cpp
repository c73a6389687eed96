/*
 * Holds the fixed table of page commands, each row giving a name, the thread it runs on and its
 * body. The dispatcher looks rows up by name and calls whichever of the two bodies is set.
 * check_app is the only row with a shared body: a capture-free lambda passes it the dispatcher's
 * shared installed summary.
 */
#include "shell/command_table.h"

#include <algorithm>

#include "account/account_commands.h"
#include "install/check_app.h"
#include "install/install_commands.h"
#include "install/suite_update.h"
#include "shell/context_commands.h"
#include "shell/load_catalog_command.h"
#include "shell/locate_commands.h"

namespace corvane {
namespace {

// In the order the page's command surface lists them: task commands first.
constexpr CommandRow kCommands[] = {
    {"load_catalog", Runs::Task, load_catalog},
    {"check_app", Runs::Task, nullptr,
     [](const CommandCall& call, CommandShared& shared) { return check_app(call, shared.installed); }},
    {"install_app", Runs::Task, install_app},
    {"download_installers", Runs::Task, download_installers},
    {"uninstall_app", Runs::Task, uninstall_app},
    {"check_suite_update", Runs::Task, check_suite_update},
    {"install_suite_update", Runs::Task, install_suite_update},
    {"account_status", Runs::Task, account_status},
    {"sign_in_start", Runs::Task, sign_in_start},
    {"sign_in_poll", Runs::Task, sign_in_poll},
    {"sign_out", Runs::Task, sign_out},
    {"request_access", Runs::Task, request_access},
    {"get_context", Runs::Main, get_context},
    {"save_settings", Runs::Main, save_settings},
    {"open_url", Runs::Main, open_url},
    {"open_account_page", Runs::Main, open_account_page},
    {"open_app", Runs::Main, open_app},
    {"reveal_app", Runs::Main, reveal_app},
    {"find_places", Runs::Main, find_places},
    {"open_place", Runs::Main, open_place},
};

}  // namespace

// The span covers the whole static array, so it stays valid for the program's life.
std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::string_view name) {
    // A linear scan with an exact, case-sensitive comparison, so "Load_Catalog" finds no row.
    auto it = std::ranges::find(kCommands, name, &CommandRow::name);
    return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace corvane
