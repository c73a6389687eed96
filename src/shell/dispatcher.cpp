#include "shell/dispatcher.h"

#include <exception>
#include <new>

#include "shell/command_table.h"
#include "support/thread_pool.h"

namespace corvane {

// The command's answer, also when its body throws (say, out of memory): the page waits for
// every call it made, so a call that ends is a call that is answered.
CommandAnswer run_command(const CommandRow& row, const CommandCall& call, CommandShared& shared) {
    try {
        return row.body ? row.body(call) : row.shared_body(call, shared);
    } catch (const std::bad_alloc&) {
        return std::unexpected(call.name + " failed: Corvane ran out of memory");
    } catch (const std::exception& e) {
        return std::unexpected(call.name + " failed unexpectedly: " + e.what());
    } catch (...) {
        return std::unexpected(call.name + " failed unexpectedly");
    }
}

bool Dispatcher::handle_command(CommandCall call) {
    const CommandRow* row = find_command(call.name);
    if (!row) return false;
    if (row->runs == Runs::Task) {
        // The task owns the whole call; nobody waits for it.
        worker_pool().submit([call = std::move(call), row, shared = shared_]() mutable {
            auto answer = run_command(*row, call, *shared);
            call.resolve(std::move(answer));
        });
    } else {
        auto answer = run_command(*row, call, *shared_);
        call.resolve(std::move(answer));
    }
    return true;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void Dispatcher::operator()(CommandCall call) {
    auto resolve = call.resolve;
    const std::string name = call.name;
    if (!handle_command(std::move(call))) resolve(std::unexpected(command_not_found_text(name)));
}

}  // namespace corvane
