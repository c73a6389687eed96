// "Continue with Google": the authorization-code flow with PKCE against any OpenID Connect
// provider, found through its discovery document. Blocking calls: run them off the event loop.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "support/error.h"
#include "web/id_token.h"

namespace corvane::server::web {

struct OpenIdSettings {
    std::string issuer{};         // e.g. https://accounts.google.com
    std::string client_id{};
    std::string client_secret{};  // read from the file named on the command line
};

// What one sign-in attempt keeps between leaving for the provider and coming back.
struct OpenIdAttempt {
    std::string state{};
    std::string nonce{};
    std::string code_verifier{};
};

OpenIdAttempt new_openid_attempt();

class OpenIdProvider {
public:
    explicit OpenIdProvider(OpenIdSettings settings);

    // The address to send the browser to, which comes back to `redirect_uri`. Fetches the
    // discovery document the first time.
    [[nodiscard]] Result<std::string> authorization_url(const OpenIdAttempt& attempt, const std::string& redirect_uri);

    // Trades the code for an ID token and checks it; `redirect_uri` as in the authorization.
    [[nodiscard]] Result<IdentityClaims> finish(const std::string& code, const OpenIdAttempt& attempt,
                                                const std::string& redirect_uri,
                                                std::chrono::system_clock::time_point now);

private:
    struct Endpoints {
        std::string authorization{};
        std::string token{};
        std::string jwks{};
    };
    [[nodiscard]] Result<Endpoints> endpoints();
    // The key set, fetched again when a token names a key we don't have (the provider rotated
    // its keys), at most once a minute so a stream of bad tokens cannot make us hammer it.
    [[nodiscard]] Result<KeySet> keys_for(const std::string& kid, std::chrono::steady_clock::time_point now);

    OpenIdSettings settings_;
    std::mutex mutex_;
    std::optional<Endpoints> endpoints_;
    std::optional<KeySet> keys_;
    std::optional<std::chrono::steady_clock::time_point> keys_fetched_;
};

}  // namespace corvane::server::web
