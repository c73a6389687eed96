/*
 * Parses the arguments and runs either the server or a `user` subcommand, printing what it
 * returns. Bad arguments exit with 2, a failing command exits with 1, and help or success exit
 * with 0.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "serve.h"
#include "user_commands.h"

int main(int argc, char** argv) {
    using namespace corvane;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto options = server::parse_options(arguments);
    if (!options) {
        std::fprintf(stderr, "corvane-account-server: %s\n", error_text(options.error()).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(server::help_text().c_str(), stdout);
        return 0;
    }
    Status done;
    if (options->command.empty()) {
        done = server::serve(*options);
    } else if (options->command.front() == "user") {
        auto printed = server::run_user_command(*options);
        // A user command's output goes to standard output only when it succeeds; its error falls
        // through to the common report below.
        if (printed) std::fputs(printed->c_str(), stdout);
        else done = fail(printed.error());
    } else {
        done = fail("Unknown command " + options->command.front() + " (see --help)");
    }
    if (!done) {
        std::fprintf(stderr, "corvane-account-server: %s\n", error_text(done.error()).c_str());
        return 1;
    }
    return 0;
}
