// The commands the page may call, and where each runs.
#pragma once

#include <span>
#include <string_view>

#include "command/command.h"

namespace corvane {

enum class Runs {
    Main,  // on the main thread, answered before the dispatcher returns
    Task,  // as one task on the worker pool
};

// A command body reads its own arguments and returns the call's answer.
using CommandBody = CommandAnswer (*)(const CommandCall& call);

struct CommandRow {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte, or null.
const CommandRow* find_command(std::string_view name);

}  // namespace corvane
