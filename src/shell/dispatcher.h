// The command surface between the page and the native side.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "command/command.h"
#include "shell/command_table.h"

namespace corvane {

// Hands the page's calls to their commands. Copies share one CommandShared, which the tasks of
// the commands hold as well: a task still running when the window's copy is gone keeps it.
class Dispatcher {
public:
    // Handles one page call. Main commands are answered before this returns; task commands are
    // handed to a task on the worker pool. Returns false, without answering, for a name that is
    // not a command: the shell then rejects the call with command_not_found_text.
    bool handle_command(CommandCall call);

    // Handles the call, or answers it as the shell answers an unknown name.
    void operator()(CommandCall call);

private:
    std::shared_ptr<CommandShared> shared_ = std::make_shared<CommandShared>();
};

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

// Runs a command's body; an exception that escapes it becomes a failure text naming the
// command, so every call is answered exactly once.
CommandAnswer run_command(const CommandRow& row, const CommandCall& call, CommandShared& shared);

}  // namespace corvane
