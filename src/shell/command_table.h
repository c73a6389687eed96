// The commands the page may call, and where each runs.
#pragma once

#include <span>
#include <string_view>

#include "command/command.h"
#include "install/installed_summary.h"

namespace corvane {

enum class Runs {
    Main,  // on the main thread, answered before the dispatcher returns
    Task,  // as one task on the worker pool
};

// What the commands of one dispatcher share for as long as any of them runs: the installed
// registry's summary, read once for all the checks of a refresh rather than once by each.
struct CommandShared {
    InstalledSummary installed;
};

// A command body reads its own arguments and returns the call's answer; a body of the second
// kind also works with what its dispatcher's commands share.
using CommandBody = CommandAnswer (*)(const CommandCall& call);
using SharedCommandBody = CommandAnswer (*)(const CommandCall& call, CommandShared& shared);

// A row has one of the two bodies.
struct CommandRow {
    std::string_view name;
    Runs runs;
    CommandBody body = nullptr;
    SharedCommandBody shared_body = nullptr;
};

std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte, or null.
const CommandRow* find_command(std::string_view name);

}  // namespace corvane
