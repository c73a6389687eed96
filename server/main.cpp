#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "serve.h"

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
    Status done = options->command.empty()
                      ? server::serve(*options)
                      : fail("Unknown command " + options->command.front() + " (see --help)");
    if (!done) {
        std::fprintf(stderr, "corvane-account-server: %s\n", error_text(done.error()).c_str());
        return 1;
    }
    return 0;
}
