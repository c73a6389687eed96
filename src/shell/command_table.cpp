#include "shell/command_table.h"

#include <algorithm>

#include "shell/context_commands.h"

namespace corvane {
namespace {

constexpr CommandRow kCommands[] = {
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
