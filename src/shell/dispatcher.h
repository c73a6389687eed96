// The command surface between the page and the native side.
#pragma once

#include <string>
#include <string_view>

#include "command/command.h"
#include "shell/command_table.h"

namespace corvane {

// Handles one page call. Main commands are answered before this returns; task commands are
// handed to a task on the worker pool. Returns false, without answering, for a name that is not
// a command: the shell then rejects the call with command_not_found_text.
bool handle_command(CommandCall call);

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

// Runs a command's body; an exception that escapes it becomes a failure text naming the
// command, so every call is answered exactly once.
CommandAnswer run_command(const CommandBody& body, const CommandCall& call);

// Answers a call that handle_command refused, as the shell does.
void dispatch_or_reject(CommandCall call);

}  // namespace corvane
