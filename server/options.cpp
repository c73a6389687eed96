/*
 * Parses the command line against one table of options, which also produces the help text, so
 * adding an option takes one row. Arguments not starting with "--" collect in order as the command
 * words. Each option either sets a flag or takes a value, given as "--name=value" or as the next
 * argument. After parsing, the TLS files must come as a pair, and the public URL is copied into
 * the web settings.
 */
#include "options.h"

#include <functional>
#include <string_view>

namespace corvane::server {

namespace {

struct OptionRow {
    std::string_view name;
    // Also printed in the help as the value's placeholder, and named in the error when the value
    // is missing.
    std::string_view value;  // empty for a flag
    std::string_view help;
    // Stores the parsed value into the options; flags ignore the string.
    std::function<void(Options&, std::string)> set;
};

const std::vector<OptionRow>& option_table() {
    // Built once on first use; the order here is the order of the help text.
    static const std::vector<OptionRow> table = {
        {"--listen", "HOST:PORT", "address to listen on (default 127.0.0.1:8787; port 0 picks a free port)",
         [](Options& o, std::string v) { o.listen = std::move(v); }},
        {"--public-url", "URL", "address browsers use to reach this server (default: the address listened on)",
         [](Options& o, std::string v) { o.public_url = std::move(v); }},
        {"--tls-cert", "FILE", "PEM certificate chain; with --tls-key the server speaks HTTPS",
         [](Options& o, std::string v) { o.tls_cert = std::move(v); }},
        {"--tls-key", "FILE", "PEM private key of --tls-cert",
         [](Options& o, std::string v) { o.tls_key = std::move(v); }},
        {"--database", "PATH|URL", "SQLite file (default corvane-account.db) or a postgresql:// address",
         [](Options& o, std::string v) { o.database = std::move(v); }},
        {"--catalog", "FILE", "the suite's catalog document, which names the app ids",
         [](Options& o, std::string v) { o.catalog = std::move(v); }},
        {"--mail-dir", "DIR", "write each mail as an .eml file in DIR instead of sending it",
         [](Options& o, std::string v) { o.web.mail_dir = std::move(v); }},
        {"--smtp", "URL", "send mail through this SMTP server: smtp://HOST:587 (STARTTLS) or smtps://HOST:465",
         [](Options& o, std::string v) { o.web.smtp = std::move(v); }},
        {"--smtp-credentials-file", "FILE", "the SMTP user on the first line, its password on the second",
         [](Options& o, std::string v) { o.web.smtp_credentials_file = std::move(v); }},
        {"--oidc-issuer", "URL", "OpenID Connect provider for \"Continue with Google\", e.g. https://accounts.google.com",
         [](Options& o, std::string v) { o.web.oidc_issuer = std::move(v); }},
        {"--oidc-client-id", "ID", "this server's client id at the provider",
         [](Options& o, std::string v) { o.web.oidc_client_id = std::move(v); }},
        {"--oidc-client-secret-file", "FILE", "the file holding the client secret",
         [](Options& o, std::string v) { o.web.oidc_client_secret_file = std::move(v); }},
        {"--admin", "", "user add: the user administers the server", [](Options& o, std::string) { o.admin = true; }},
        {"--all", "", "user add: the user may install every app", [](Options& o, std::string) { o.all = true; }},
        {"--help", "", "show this text", [](Options& o, std::string) { o.help = true; }},
    };
    return table;
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (!argument.starts_with("--")) {
            options.command.emplace_back(argument);
            continue;
        }
        auto equals = argument.find('=');
        std::string_view name = argument.substr(0, equals);
        const OptionRow* row = nullptr;
        // Only the part before "=" is compared, and whole, so "--listen=x" finds --listen while
        // "--list" finds nothing.
        for (const auto& candidate : option_table())
            if (candidate.name == name) row = &candidate;
        if (!row) return fail("Unknown option " + std::string(name) + " (see --help)");
        std::string value;
        // A flag given a value, as in "--admin=yes", is refused instead of the value being
        // ignored.
        if (row->value.empty()) {
            if (equals != std::string_view::npos) return fail("The option " + std::string(name) + " takes no value");
        } else if (equals != std::string_view::npos) {
            value = std::string(argument.substr(equals + 1));
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as it is, even when it starts with "--": "--listen
            // --help" sets listen to "--help".
            value = arguments[++i];
        } else {
            return fail("The option " + std::string(name) + " needs a value: " + std::string(row->value));
        }
        // Repeating an option overwrites it, so the last value given wins.
        row->set(options, std::move(value));
    }
    // Either file alone is an error, so a parsed set of options has both TLS files or neither.
    if (options.tls_cert.has_value() != options.tls_key.has_value())
        return fail("--tls-cert and --tls-key go together");
    // Copied after the loop, so where --public-url stands among the arguments does not matter.
    options.web.public_url = options.public_url;
    return options;
}

std::string help_text() {
    std::string text =
        "Usage: corvane-account-server [OPTIONS]\n"
        "       corvane-account-server user add EMAIL [--admin] [--all]\n"
        "       corvane-account-server user grant EMAIL APP_ID\n"
        "       corvane-account-server user list\n"
        "\n"
        "Serves Corvane's accounts, device sign-in and access requests. Stops cleanly on SIGTERM or SIGINT.\n"
        "\nOptions:\n";
    for (const auto& row : option_table()) {
        std::string left = "  " + std::string(row.name) + (row.value.empty() ? "" : " " + std::string(row.value));
        // Shorter names are padded to 26 columns so that the help texts line up, while a longer
        // one gets two spaces. E.g. "  --smtp-credentials-file FILE" is 30 wide, so its help
        // follows after two spaces.
        if (left.size() < 26) left.resize(26, ' ');
        else left += "  ";
        text += left + std::string(row.help) + "\n";
    }
    return text;
}

}  // namespace corvane::server
