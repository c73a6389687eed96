// `corvane-account-server user add|grant|list`: accounts managed from the command line, in the
// database the server uses.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "support/error.h"

namespace corvane::server {

// Runs the command named by `options.command` (its first word is "user"); answers the text to
// print.
[[nodiscard]] Result<std::string> run_user_command(const Options& options);

}  // namespace corvane::server
