#include "shell/command_table.h"

#include <algorithm>

#include "account/account_commands.h"
#include "shell/context_commands.h"

namespace corvane {
namespace {

constexpr CommandRow kCommands[] = {
    {"account_status", Runs::Task, account_status},
    {"sign_in_start", Runs::Task, sign_in_start},
    {"sign_in_poll", Runs::Task, sign_in_poll},
    {"sign_out", Runs::Task, sign_out},
    {"request_access", Runs::Task, request_access},
    {"get_context", Runs::Main, get_context},
    {"save_settings", Runs::Main, save_settings},
    {"open_url", Runs::Main, open_url},
    {"open_account_page", Runs::Main, open_account_page},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::string_view name) {
    auto it = std::ranges::find(kCommands, name, &CommandRow::name);
    return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace corvane
