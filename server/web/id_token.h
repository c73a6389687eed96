// Checking an OpenID Connect ID token: the signature against the issuer's published keys
// (RS256 or ES256 only, never "none" or a shared secret), then the claims that make it ours:
// issuer, audience, expiry, the nonce of this sign-in, and a verified e-mail address.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane::server::web {

// The keys of a JWKS document that can check RS256 or ES256 signatures; others are skipped.
class KeySet {
public:
    struct Key;

    KeySet();
    KeySet(const KeySet&);
    KeySet& operator=(const KeySet&);
    KeySet(KeySet&&) noexcept;
    KeySet& operator=(KeySet&&) noexcept;
    ~KeySet();

    // Fails when the text is no JWKS document; a document without usable keys is an empty set.
    [[nodiscard]] static Result<KeySet> parse(std::string_view jwks_json);

    bool empty() const { return keys_.empty(); }
    // True when a key with this id is present (a token naming another id means the issuer
    // rotated its keys and the set should be fetched again).
    bool has_key(std::string_view kid) const;

private:
    friend Result<struct IdentityClaims> verify_id_token(std::string_view, const KeySet&,
                                                         const struct IdTokenExpectations&);
    std::vector<std::shared_ptr<Key>> keys_;
};

struct IdTokenExpectations {
    std::string issuer{};
    std::string client_id{};
    std::string nonce{};
    std::chrono::system_clock::time_point now{};
    // Clocks of two machines never agree exactly.
    std::chrono::seconds leeway{60};
};

struct IdentityClaims {
    std::string subject{};
    std::string email{};  // as the provider wrote it
};

// The header's key id, or "" when the token has none or cannot be read.
std::string id_token_key_id(std::string_view jwt);

[[nodiscard]] Result<IdentityClaims> verify_id_token(std::string_view jwt, const KeySet& keys,
                                                     const IdTokenExpectations& expect);

}  // namespace corvane::server::web
