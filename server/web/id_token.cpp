/*
 * Verifies OpenID Connect ID tokens against a provider's JSON Web Key Set using OpenSSL.
 * KeySet::parse turns the set into public keys, keeping RSA keys of at least 2048 bits and P-256
 * EC keys; any key that cannot be built is dropped. verify_id_token splits the compact token and
 * checks its signature with a key of the same algorithm, and of the same kid when the header names
 * one. It then checks issuer, audience, expiry and start times, nonce, and the email claims, in
 * that order. id_token_key_id reads the kid without verifying anything, for comparison with
 * has_key.
 */
#include "web/id_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include "web/secrets.h"

namespace corvane::server::web {

// Each Key frees its own EVP_PKEY. KeySet holds keys through shared pointers, so copying a KeySet
// shares the keys rather than duplicating them.
struct KeySet::Key {
    std::string kid;
    std::string alg;  // "RS256" or "ES256"
    EVP_PKEY* pkey = nullptr;

    ~Key() { EVP_PKEY_free(pkey); }
};

// The special members are defaulted here, after Key's full definition.
KeySet::KeySet() = default;
KeySet::KeySet(const KeySet&) = default;
KeySet& KeySet::operator=(const KeySet&) = default;
KeySet::KeySet(KeySet&&) noexcept = default;
KeySet& KeySet::operator=(KeySet&&) noexcept = default;
KeySet::~KeySet() = default;

namespace {

using Json = nlohmann::json;

// A decoded base64url member of a JWK, or empty when absent or malformed.
std::string member_bytes(const Json& jwk, const char* name) {
    const auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) return {};
    // A malformed member looks the same as a missing one; callers reject both through their size
    // checks.
    return base64url_decode(it->get<std::string>()).value_or("");
}

std::string member_text(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns null if any step fails. It frees the parameter array and the context on every path; the
// caller still owns the builder.
EVP_PKEY* key_from_params(const char* type, OSSL_PARAM_BLD* builder) {
    EVP_PKEY* pkey = nullptr;
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1)
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return pkey;
}

EVP_PKEY* rsa_key(const Json& jwk) {
    const std::string n = member_bytes(jwk, "n");
    const std::string e = member_bytes(jwk, "e");
    // Shorter moduli are forgeable today.
    if (n.size() < 256 || e.empty()) return nullptr;
    // BN_bin2bn reads bytes big-endian, the order JWK uses for n and e.
    BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    EVP_PKEY* pkey = nullptr;
    if (bn_n && bn_e && builder && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1)
        pkey = key_from_params("RSA", builder);
    // The builder and both numbers are freed whether or not a key was built.
    OSSL_PARAM_BLD_free(builder);
    BN_free(bn_n);
    BN_free(bn_e);
    return pkey;
}

EVP_PKEY* ec_key(const Json& jwk) {
    // Only P-256 is accepted, the curve ES256 is defined over.
    if (member_text(jwk, "crv") != "P-256") return nullptr;
    const std::string x = member_bytes(jwk, "x");
    const std::string y = member_bytes(jwk, "y");
    // Each coordinate must be exactly 32 bytes; a shorter encoding is refused rather than padded.
    if (x.size() != 32 || y.size() != 32) return nullptr;
    // The 0x04 prefix marks an uncompressed point, x followed by y, the form OpenSSL takes for an
    // EC public key.
    std::string point = "\x04" + x + y;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    EVP_PKEY* pkey = nullptr;
    if (builder && OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1)
        pkey = key_from_params("EC", builder);
    OSSL_PARAM_BLD_free(builder);
    return pkey;
}

// A JWS ES256 signature is r and s side by side; OpenSSL verifies their DER form.
std::string ecdsa_der(std::string_view raw) {
    // Any length but 64 gives an empty string, which verify_id_token treats as no signature to
    // try.
    if (raw.size() != 64) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    std::string der;
    if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
        r = s = nullptr;  // owned by sig now
        unsigned char* out = nullptr;
        const int size = i2d_ECDSA_SIG(sig, &out);
        if (size > 0) der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
        OPENSSL_free(out);
    }
    // BN_free and ECDSA_SIG_free accept null, so cleanup is the same whichever step failed.
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return der;
}

bool signature_matches(EVP_PKEY* pkey, std::string_view signed_part, std::string_view signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // SHA-256 is the digest of both accepted algorithms. The key's own type selects RSA or ECDSA
    // verification.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

struct Parts {
    Json header;
    Json claims;
    // Header and payload with the dot between them, exactly as received, because the signature
    // covers those bytes and not the parsed JSON.
    std::string signed_part;
    std::string signature;
};

std::optional<Parts> split(std::string_view jwt) {
    // ID tokens are a few kilobytes; anything far larger is not one.
    if (jwt.size() > 16 * 1024) return std::nullopt;
    const auto first = jwt.find('.');
    // Exactly two dots are required. "a.b.c" splits into three parts, while "a.b" and "a.b.c.d"
    // give nullopt.
    const auto second = first == std::string_view::npos ? first : jwt.find('.', first + 1);
    if (second == std::string_view::npos || jwt.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    const auto header = base64url_decode(jwt.substr(0, first));
    const auto claims = base64url_decode(jwt.substr(first + 1, second - first - 1));
    const auto signature = base64url_decode(jwt.substr(second + 1));
    if (!header || !claims || !signature) return std::nullopt;
    // With exceptions off, bad JSON parses to a discarded value, which fails the is_object check
    // below.
    Parts parts{Json::parse(*header, nullptr, false), Json::parse(*claims, nullptr, false),
                std::string(jwt.substr(0, second)), *signature};
    if (!parts.header.is_object() || !parts.claims.is_object()) return std::nullopt;
    return parts;
}

std::optional<std::int64_t> seconds_claim(const Json& claims, const char* name) {
    const auto it = claims.find(name);
    if (it == claims.end() || !it->is_number()) return std::nullopt;
    // Numbers are read as double and truncated, so an exp of 100.9 counts as 100.
    return static_cast<std::int64_t>(it->get<double>());
}

}  // namespace

Result<KeySet> KeySet::parse(std::string_view jwks_json) {
    const Json doc = Json::parse(jwks_json, nullptr, false);
    if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array())
        return fail("The sign-in provider's key list could not be read");
    KeySet set;
    for (const Json& jwk : doc["keys"]) {
        if (!jwk.is_object()) continue;
        const std::string use = member_text(jwk, "use");
        // A key without "use" is kept; one marked for another use is skipped.
        if (!use.empty() && use != "sig") continue;
        const std::string kty = member_text(jwk, "kty");
        std::string alg = member_text(jwk, "alg");
        auto key = std::make_shared<Key>();
        // A missing alg is taken from kty, so an RSA key without alg is used only for RS256.
        if (kty == "RSA" && (alg.empty() || alg == "RS256")) {
            key->pkey = rsa_key(jwk);
            key->alg = "RS256";
        } else if (kty == "EC" && (alg.empty() || alg == "ES256")) {
            key->pkey = ec_key(jwk);
            key->alg = "ES256";
        }
        // Keys of other types, and those rsa_key or ec_key refused, are skipped without failing
        // the whole set.
        if (!key->pkey) continue;
        key->kid = member_text(jwk, "kid");
        set.keys_.push_back(std::move(key));
    }
    return set;
}

bool KeySet::has_key(std::string_view kid) const {
    for (const auto& key : keys_)
        if (key->kid == kid) return true;
    return false;
}

std::string id_token_key_id(std::string_view jwt) {
    const auto parts = split(jwt);
    return parts ? member_text(parts->header, "kid") : std::string();
}

Result<IdentityClaims> verify_id_token(std::string_view jwt, const KeySet& keys, const IdTokenExpectations& expect) {
    auto parts = split(jwt);
    if (!parts) return fail("The sign-in provider sent a token that could not be read");
    const std::string alg = member_text(parts->header, "alg");
    // The algorithm comes from the token but must be one we chose: "none" or a shared-secret
    // algorithm would let anyone forge it.
    if (alg != "RS256" && alg != "ES256") return fail("The sign-in provider signed with an algorithm we don't accept");
    const std::string kid = member_text(parts->header, "kid");
    // The ES256 signature is converted to DER once, before the key loop. An empty result makes
    // every key fail.
    std::string signature = alg == "ES256" ? ecdsa_der(parts->signature) : parts->signature;
    bool verified = false;
    for (const auto& key : keys.keys_) {
        // A token without kid is tried against every key of its algorithm; a token with one is
        // tried only against keys carrying that kid.
        if (key->alg != alg || (!kid.empty() && key->kid != kid)) continue;
        if (!signature.empty() && signature_matches(key->pkey, parts->signed_part, signature)) {
            verified = true;
            break;
        }
    }
    if (!verified) return fail("The sign-in token's signature doesn't match the provider's keys");

    const Json& claims = parts->claims;
    if (member_text(claims, "iss") != expect.issuer) return fail("The sign-in token comes from another provider");
    const auto aud = claims.find("aud");
    bool audience = false;
    if (aud != claims.end() && aud->is_string()) {
        audience = aud->get<std::string>() == expect.client_id;
    } else if (aud != claims.end() && aud->is_array()) {
        // Any string element equal to client_id is enough; elements that are not strings are
        // ignored.
        for (const Json& one : *aud) audience = audience || (one.is_string() && one.get<std::string>() == expect.client_id);
        // A token for several parties names the one it was issued to.
        if (aud->size() > 1 && member_text(claims, "azp") != expect.client_id) audience = false;
    }
    if (!audience) return fail("The sign-in token was issued for another service");
    // Whole seconds since the epoch, the unit of exp, nbf and iat.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(expect.now.time_since_epoch()).count();
    const std::int64_t leeway = expect.leeway.count();
    const auto exp = seconds_claim(claims, "exp");
    // exp is required. With a leeway of 60, a token whose exp is 1000 is accepted at now 1059 and
    // refused at 1060.
    if (!exp || *exp + leeway <= now) return fail("The sign-in token has expired");
    // nbf and iat are optional. Either one more than leeway seconds ahead of now refuses the
    // token.
    if (const auto nbf = seconds_claim(claims, "nbf"); nbf && *nbf - leeway > now)
        return fail("The sign-in token is not valid yet");
    if (const auto iat = seconds_claim(claims, "iat"); iat && *iat - leeway > now)
        return fail("The sign-in token is not valid yet");
    // An empty expected nonce refuses every token, so a token without a nonce cannot pass a
    // sign-in that set none.
    if (!constant_time_equal(member_text(claims, "nonce"), expect.nonce) || expect.nonce.empty())
        return fail("The sign-in token belongs to another sign-in");
    const auto verified_email = claims.find("email_verified");
    // Some providers write the flag as a string.
    const bool email_verified = verified_email != claims.end() &&
                                ((verified_email->is_boolean() && verified_email->get<bool>()) ||
                                 (verified_email->is_string() && verified_email->get<std::string>() == "true"));
    const std::string email = member_text(claims, "email");
    // Presence is checked before verification, so the two failures get different messages.
    if (email.empty()) return fail("The sign-in provider didn't share your email address");
    if (!email_verified) return fail("The sign-in provider hasn't verified your email address");
    // sub is returned as read; a token without it gives an empty subject.
    return IdentityClaims{.subject = member_text(claims, "sub"), .email = email};
}

}  // namespace corvane::server::web
