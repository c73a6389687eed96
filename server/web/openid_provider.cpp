/*
 * Runs the provider side of an OpenID Connect sign-in. endpoints fetches and caches the discovery
 * document; authorization_url builds the browser's address from it with a PKCE challenge. finish
 * trades the returned code for an ID token, gets a key set from keys_for and hands both to
 * verify_id_token. One mutex guards the cached endpoints and keys. endpoints takes that mutex
 * itself, so keys_for calls endpoints before it locks.
 */
#include "web/openid_provider.h"

#include <nlohmann/json.hpp>

#include "web/outbound_http.h"
#include "web/secrets.h"

namespace corvane::server::web {

namespace {

using Json = nlohmann::json;

// Gives "" for a missing member or one that is not a string, so later checks see an empty value
// instead of an exception.
std::string text_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

OpenIdAttempt new_openid_attempt() {
    // RFC 7636 asks for 43 to 128 characters of verifier; 32 random bytes give 43.
    return {.state = random_token(), .nonce = random_token(), .code_verifier = random_token()};
}

OpenIdProvider::OpenIdProvider(OpenIdSettings settings) : settings_(std::move(settings)) {}

// Only a successful lookup is cached, so after a failure the next call fetches again; the lock is
// held across the fetch, so concurrent callers wait for a single request.
Result<OpenIdProvider::Endpoints> OpenIdProvider::endpoints() {
    std::lock_guard lock(mutex_);
    if (endpoints_) return *endpoints_;
    std::string base = settings_.issuer;
    while (base.ends_with('/')) base.pop_back();
    const std::string url = base + "/.well-known/openid-configuration";
    auto answer = fetch(url);
    if (!answer) return fail(Error::caused_by("Couldn't reach the sign-in provider", answer.error()));
    // Parsing without exceptions yields a discarded value on bad JSON, which then fails is_object.
    const Json doc = Json::parse(answer->body, nullptr, false);
    if (answer->status != 200 || !doc.is_object()) return fail("The sign-in provider's settings could not be read");
    // A document naming another issuer would let that issuer's tokens through.
    if (text_member(doc, "issuer") != settings_.issuer) return fail("The sign-in provider's settings name another issuer");
    Endpoints found{text_member(doc, "authorization_endpoint"), text_member(doc, "token_endpoint"),
                    text_member(doc, "jwks_uri")};
    // A missing endpoint comes back as "" and fails this check as well.
    if (!is_secure_or_loopback(found.authorization) || !is_secure_or_loopback(found.token) ||
        !is_secure_or_loopback(found.jwks))
        return fail("The sign-in provider's settings lack a secure address");
    endpoints_ = found;
    return found;
}

Result<std::string> OpenIdProvider::authorization_url(const OpenIdAttempt& attempt, const std::string& redirect_uri) {
    auto found = endpoints();
    if (!found) return fail(found.error());
    const std::string challenge = base64url_encode(sha256(attempt.code_verifier));
    // An endpoint that already carries a query string gets '&' rather than a second '?'.
    const char separator = found->authorization.find('?') == std::string::npos ? '?' : '&';
    return found->authorization + separator + "response_type=code&client_id=" + url_encode(settings_.client_id) +
           "&redirect_uri=" + url_encode(redirect_uri) + "&scope=" + url_encode("openid email") +
           "&state=" + url_encode(attempt.state) + "&nonce=" + url_encode(attempt.nonce) +
           "&code_challenge=" + url_encode(challenge) + "&code_challenge_method=S256";
}

Result<KeySet> OpenIdProvider::keys_for(const std::string& kid, std::chrono::steady_clock::time_point now) {
    auto found = endpoints();
    if (!found) return fail(found.error());
    // Locked only after endpoints returns, because endpoints takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    const bool stale = !keys_ || (!kid.empty() && !keys_->has_key(kid));
    // Fetches when no set is held, or when kid is missing from the set and a minute has passed
    // since the last fetch; a kid still unknown 30 s after a fetch gets the old set, and
    // verification then fails.
    if (stale && (!keys_fetched_ || now - *keys_fetched_ >= std::chrono::minutes(1) || !keys_)) {
        auto answer = fetch(found->jwks);
        if (!answer) return fail(Error::caused_by("Couldn't reach the sign-in provider", answer.error()));
        if (answer->status != 200) return fail("The sign-in provider's key list could not be read");
        auto parsed = KeySet::parse(answer->body);
        if (!parsed) return fail(parsed.error());
        keys_ = std::move(*parsed);
        keys_fetched_ = now;
    }
    // A copy shares the keys; the next refresh replaces the set without pulling them away.
    return *keys_;
}

Result<IdentityClaims> OpenIdProvider::finish(const std::string& code, const OpenIdAttempt& attempt,
                                              const std::string& redirect_uri, std::chrono::system_clock::time_point now) {
    auto found = endpoints();
    if (!found) return fail(found.error());
    const FormFields form{{"grant_type", "authorization_code"},      {"code", code},
                          {"redirect_uri", redirect_uri},  {"client_id", settings_.client_id},
                          {"client_secret", settings_.client_secret}, {"code_verifier", attempt.code_verifier}};
    auto answer = fetch(found->token, &form);
    if (!answer) return fail(Error::caused_by("Couldn't reach the sign-in provider", answer.error()));
    const Json doc = Json::parse(answer->body, nullptr, false);
    const std::string id_token = doc.is_object() ? text_member(doc, "id_token") : std::string();
    if (answer->status != 200 || id_token.empty()) return fail("The sign-in provider refused the sign-in");
    // A token without a key id gives "", which makes keys_for fetch only when no set is held yet;
    // the steady clock paces refetches, while the caller's now is used for expiry.
    auto keys = keys_for(id_token_key_id(id_token), std::chrono::steady_clock::now());
    if (!keys) return fail(keys.error());
    return verify_id_token(id_token, *keys,
                           {.issuer = settings_.issuer, .client_id = settings_.client_id, .nonce = attempt.nonce, .now = now});
}

}  // namespace corvane::server::web
