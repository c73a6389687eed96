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
    // A file, or OWNER/REPO@REF:PATH read through the relay's upstream.
    std::optional<std::string> catalog;
    // Mail and "Continue with Google".
    web::WebOptions web;
    // The release relay's upstream: GitHub's REST interface with the server's own credential, or
    // a release store folder in its place.
    std::string upstream = "https://api.github.com";
    std::optional<std::string> upstream_token_file;
    std::optional<std::string> release_store;
    long cache_ttl = 60;  // seconds; negative when the option was not a number
    bool help = false;
    // The words after the options: empty to serve, else a command such as {"user", "add", EMAIL}.
    std::vector<std::string> command;
    // Flags of the user commands.
    bool admin = false;
    bool all = false;
};

// Reads the arguments after the program name. Options may come before or after the command's
// words, as "--name value" or "--name=value".
[[nodiscard]] Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string help_text();

}  // namespace corvane::server
