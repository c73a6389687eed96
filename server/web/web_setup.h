// The browser side's services from the command line: how mail goes out and which OpenID
// provider, if any, stands behind "Continue with Google".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/error.h"
#include "web/mail.h"
#include "web/openid_provider.h"

namespace corvane::server::web {

struct WebOptions {
    std::optional<std::string> mail_dir{};
    std::optional<std::string> smtp{};
    std::optional<std::string> smtp_credentials_file{};
    std::optional<std::string> oidc_issuer{};
    std::optional<std::string> oidc_client_id{};
    std::optional<std::string> oidc_client_secret_file{};
    std::optional<std::string> public_url{};  // names the sender's domain
};

struct WebServices {
    std::unique_ptr<Mailer> mailer{};
    std::unique_ptr<OpenIdProvider> openid{};  // null without --oidc-issuer
};

// Fails with a plain sentence naming the option at fault. Without --smtp or --mail-dir every
// message fails (and the sign-in page says the mail could not be sent).
[[nodiscard]] Result<WebServices> web_services(const WebOptions& options);

}  // namespace corvane::server::web
