/*
 * Turns the web command-line options into a mailer and an optional OpenID provider, failing with a
 * sentence that names the option at fault. Mail goes by SMTP, into a folder, or nowhere; the first
 * two share a sender address built from the public address's host when that host is a name, else
 * localhost. The OpenID provider is made only when its issuer, client id and secret file are all
 * given, and the secret is the trimmed first line of its file.
 */
#include "web/web_setup.h"

#include <fstream>

#include "web/outbound_http.h"

namespace corvane::server::web {

namespace {

// The mailer used when neither --smtp nor --mail-dir is given: every send fails with a sentence
// naming those two options.
class NoMail final : public Mailer {
public:
    [[nodiscard]] Status send(const MailMessage&) override {
        return fail("This server has no way to send email: start it with --smtp or --mail-dir");
    }
};

// The host of the public address when it is a name, for the sender's address.
std::string sender(const std::optional<std::string>& public_url) {
    std::string host = "localhost";
    if (public_url) {
        // Skips past "://" when present; without it, the whole value is taken as starting with the
        // host.
        std::string rest = public_url->substr(public_url->find("://") == std::string::npos ? 0 : public_url->find("://") + 3);
        // Cuts the host at the first port colon or path slash.
        rest = rest.substr(0, rest.find_first_of(":/"));
        // A host with no letters, such as a bare IPv4 address, is not used, and the host must also
        // make a valid mail address after "no-reply@".
        if (rest.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos &&
            is_mail_address("no-reply@" + rest))
            host = rest;
    }
    // With no usable host this gives "Corvane <no-reply@localhost>".
    return "Corvane <no-reply@" + host + ">";
}

[[nodiscard]] Result<std::string> first_line(const std::string& file, const std::string& what) {
    std::ifstream in(file);
    std::string line;
    // An empty file fails here too, since getline reads no line from it.
    if (!in || !std::getline(in, line)) return fail("Couldn't read the " + what + " from " + file);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Only trailing carriage returns and spaces were trimmed, so a line made of just those counts
    // as empty, while a Windows line ending leaves the bare value.
    if (line.empty()) return fail("The " + what + " file " + file + " is empty");
    return line;
}

}  // namespace

Result<WebServices> web_services(const WebOptions& options) {
    WebServices services;
    const std::string from = sender(options.public_url);
    // The two mail routes exclude each other.
    if (options.smtp && options.mail_dir) return fail("Choose one of --smtp and --mail-dir");
    // Credentials only make sense for an SMTP server.
    if (options.smtp_credentials_file && !options.smtp) return fail("--smtp-credentials-file needs --smtp");
    if (options.smtp) {
        if (!options.smtp->starts_with("smtp://") && !options.smtp->starts_with("smtps://"))
            return fail("--smtp takes an smtp:// or smtps:// address");
        SmtpSettings settings{.url = *options.smtp, .from = from};
        if (options.smtp_credentials_file) {
            // The credentials reader takes the settings and returns them filled in, so its result
            // replaces them.
            auto read = read_smtp_credentials(*options.smtp_credentials_file, settings);
            if (!read) return fail(read.error());
            settings = std::move(*read);
        }
        services.mailer = smtp_mailer(std::move(settings));
    } else if (options.mail_dir) {
        services.mailer = mail_folder(*options.mail_dir, from);
    } else {
        services.mailer = std::make_unique<NoMail>();
    }

    // Any one of the three OpenID options turns on the check that all three are present; with
    // none, openid stays null.
    const bool any_oidc = options.oidc_issuer || options.oidc_client_id || options.oidc_client_secret_file;
    if (any_oidc) {
        if (!options.oidc_issuer || !options.oidc_client_id || !options.oidc_client_secret_file)
            return fail("--oidc-issuer, --oidc-client-id and --oidc-client-secret-file go together");
        // The client secret and the ID token travel to and from the issuer.
        if (!is_secure_or_loopback(*options.oidc_issuer)) return fail("--oidc-issuer must be an https:// address");
        auto secret = first_line(*options.oidc_client_secret_file, "OpenID client secret");
        if (!secret) return fail(secret.error());
        services.openid = std::make_unique<OpenIdProvider>(
            OpenIdSettings{.issuer = *options.oidc_issuer, .client_id = *options.oidc_client_id, .client_secret = *secret});
    }
    return services;
}

}  // namespace corvane::server::web
