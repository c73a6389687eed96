// An OpenID Connect provider of our own on loopback, for the sign-in tests: discovery, keys,
// an authorization endpoint that signs the configured person in at once, and a token endpoint
// that checks the client, the redirect address and PKCE before it hands out an ID token shaped
// by the test (its key, audience, expiry, e-mail flag, signature).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace corvane::server::kit {

// A signing key pair; its public half as a JWK.
class SigningKey {
public:
    enum class Kind { rsa, ec };
    SigningKey(Kind kind, std::string kid);
    SigningKey(SigningKey&&) noexcept;
    ~SigningKey();

    nlohmann::json jwk() const;
    std::string alg() const { return kind_ == Kind::rsa ? "RS256" : "ES256"; }
    const std::string& kid() const { return kid_; }
    // A compact JWS of `claims`, with `header_extra` merged into the header.
    std::string sign(const nlohmann::json& claims, const nlohmann::json& header_extra = nlohmann::json::object()) const;

private:
    Kind kind_;
    std::string kid_;
    void* pkey_;  // EVP_PKEY
};

// How the next ID token is made.
struct TokenPlan {
    std::string email = "ada@example.com";
    nlohmann::json email_verified = true;
    std::optional<std::string> audience{};       // default: the client id
    std::optional<std::string> issuer{};         // default: the double's own
    std::chrono::seconds lifetime{600};          // negative: already expired
    bool ec_key = false;                         // sign with the P-256 key
    bool foreign_key = false;                    // sign with a key the JWKS does not list, same kid
    std::optional<std::string> nonce{};          // default: the one the client sent
};

class OpenIdProviderDouble {
public:
    OpenIdProviderDouble(std::string client_id, std::string client_secret);
    ~OpenIdProviderDouble();

    const std::string& issuer() const { return issuer_; }
    void plan(TokenPlan plan);
    // How many codes were traded for tokens, and the last refusal of the token endpoint.
    int tokens_issued() const;
    std::string last_refusal() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string issuer_;
};

}  // namespace corvane::server::kit
