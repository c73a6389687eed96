// The command line: `corvane-account-server [OPTIONS]` serves; `corvane-account-server user …`
// manages accounts in the same database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "web/web_setup.h"

namespace corvane::server {

struct Options {
    std::string listen = "127.0.0.1:8787";
    std::optional<std::string> tls_cert;
    std::optional<std::string> tls_key;
    std::string database = "corvane-account.db";
    // Where browsers reach this server; the address listened on when unset.
    std::optional<std::string> public_url;
    std::optional<std::string> catalog;
    // Mail and "Continue with Google".
    web::WebOptions web;
    bool help = false;
    // The words after the options: empty to serve, else a command such as {"user", "add", EMAIL}.
    std::vector<std::string> command;
    // Flags of the user commands.
    bool admin = false;
    bool all = false;
};

// Reads the arguments after the program name. Options may come before or after the command's
// words, as "--name value" or "--name=value".
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string help_text();

}  // namespace corvane::server
