#include "shell/dispatcher.h"

#include "shell/command_table.h"
#include "support/thread_pool.h"

namespace corvane {

// The task owns the whole call; nobody waits for it.
static void spawn_command(CommandCall call, CommandBody body) {
    worker_pool().submit([call = std::move(call), body]() mutable {
        auto answer = body(call);
        call.resolve(std::move(answer));
    });
}

bool handle_command(CommandCall call) {
    const CommandRow* row = find_command(call.name);
    if (!row) return false;
    if (row->runs == Runs::Task) {
        spawn_command(std::move(call), row->body);
    } else {
        auto answer = row->body(call);
        call.resolve(std::move(answer));
    }
    return true;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void dispatch_or_reject(CommandCall call) {
    auto resolve = call.resolve;
    const std::string name = call.name;
    if (!handle_command(std::move(call))) resolve(std::unexpected(command_not_found_text(name)));
}

}  // namespace corvane
