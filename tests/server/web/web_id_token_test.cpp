// ID tokens: only a token signed by the provider's published key, for us, for this sign-in,
// unexpired and with a verified address signs anyone in.
#include <gtest/gtest.h>

#include "server/web/openid_provider_double.h"
#include "web/id_token.h"
#include "web/secrets.h"

namespace corvane::server::web {
namespace {

using nlohmann::json;
using kit::SigningKey;

const SigningKey& rsa_key() {
    // Function-local statics make each key once per test process and share it across the tests.
    static const SigningKey key(SigningKey::Kind::rsa, "r1");
    return key;
}
const SigningKey& ec_key() {
    static const SigningKey key(SigningKey::Kind::ec, "e1");
    return key;
}
const SigningKey& other_rsa_key() {
    // This has the same kind and key id as rsa_key but is a separate key. The tests expect its
    // signatures to fail against the published r1, so a matching id alone is not enough.
    static const SigningKey key(SigningKey::Kind::rsa, "r1");
    return key;
}

// This matches the arithmetic in good_claims, so iat sits 10 seconds before now and exp 600
// seconds after.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000));

// The one claim set that every check accepts; each case below changes it through with().
json good_claims() {
    return {{"iss", "https://id.example"}, {"aud", "client-1"},       {"sub", "42"},
            {"iat", 1'900'000'000 - 10},   {"exp", 1'900'000'000 + 600}, {"nonce", "n-1"},
            {"email", "Ada@Example.com"},  {"email_verified", true}};
}

KeySet published() {
    // The set holds only the JWKs of rsa_key and ec_key; other_rsa_key is left out.
    return KeySet::parse(json{{"keys", {rsa_key().jwk(), ec_key().jwk()}}}.dump()).value();
}

Result<IdentityClaims> check(const std::string& token) {
    return verify_id_token(token, published(),
                           {.issuer = "https://id.example", .client_id = "client-1", .nonce = "n-1", .now = kNow});
}

// merge_patch sets patched claims and removes those patched to null, which is how the no-expiry,
// no-nonce and no-address cases drop a claim. The header object goes to sign, and the cases use it
// to label alg and kid.
std::string with(json patch, const SigningKey& key = rsa_key(), json header = json::object()) {
    json claims = good_claims();
    claims.merge_patch(patch);
    return key.sign(claims, header);
}

TEST(IdTokenTest, AcceptsTokensSignedWithEitherPublishedKey) {
    for (const SigningKey* key : {&rsa_key(), &ec_key()}) {
        auto claims = check(with(json::object(), *key));
        ASSERT_TRUE(claims) << key->alg() << ": " << claims.error().message();
        EXPECT_EQ(claims->email, "Ada@Example.com");
        EXPECT_EQ(claims->subject, "42");
    }
}

TEST(IdTokenTest, RefusesWhatDoesNotProveItself) {
    const std::string good = with(json::object());
    std::string flipped = good;
    // The character five from the end lies in the signature, and swapping A and B always changes
    // it.
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
    const auto dot = good.find('.');
    // This keeps the payload and signature of good under a header that claims alg none; the case
    // below then cuts the signature off.
    const std::string unsigned_token = base64url_encode(json{{"alg", "none"}}.dump()) + good.substr(dot) ;
    // The appended space leaves the claims equal as JSON but changes the payload bytes, so the old
    // signature no longer covers them.
    const std::string payload_swapped =
        good.substr(0, dot + 1) + base64url_encode(json(good_claims()).dump() + " ") + good.substr(good.rfind('.'));

    const struct {
        const char* name;
        std::string token;
        const char* message;
    } cases[] = {
        {"a key the issuer never published", with(json::object(), other_rsa_key()),
         "The sign-in token's signature doesn't match the provider's keys"},
        {"a changed signature", flipped, "The sign-in token's signature doesn't match the provider's keys"},
        {"changed claims under the old signature", payload_swapped,
         "The sign-in token's signature doesn't match the provider's keys"},
        {"alg none", unsigned_token.substr(0, unsigned_token.rfind('.') + 1),
         "The sign-in provider signed with an algorithm we don't accept"},
        {"an HMAC algorithm", with(json::object(), rsa_key(), {{"alg", "HS256"}}),
         "The sign-in provider signed with an algorithm we don't accept"},
        {"an RSA signature labelled ES256", with(json::object(), rsa_key(), {{"alg", "ES256"}, {"kid", "e1"}}),
         "The sign-in token's signature doesn't match the provider's keys"},
        {"not a token", "abc", "The sign-in provider sent a token that could not be read"},
        {"four parts", good + ".x", "The sign-in provider sent a token that could not be read"},
        {"another issuer", with({{"iss", "https://evil.example"}}), "The sign-in token comes from another provider"},
        {"another audience", with({{"aud", "client-2"}}), "The sign-in token was issued for another service"},
        {"several audiences, issued to another", with({{"aud", {"client-1", "client-2"}}, {"azp", "client-2"}}),
         "The sign-in token was issued for another service"},
        {"expired beyond the leeway", with({{"exp", 1'900'000'000 - 61}}), "The sign-in token has expired"},
        {"no expiry", with({{"exp", nullptr}}), "The sign-in token has expired"},
        {"issued in the future", with({{"iat", 1'900'000'000 + 3600}}), "The sign-in token is not valid yet"},
        {"another sign-in's nonce", with({{"nonce", "n-2"}}), "The sign-in token belongs to another sign-in"},
        {"no nonce", with({{"nonce", nullptr}}), "The sign-in token belongs to another sign-in"},
        {"an unverified address", with({{"email_verified", false}}),
         "The sign-in provider hasn't verified your email address"},
        {"no verification flag", with({{"email_verified", nullptr}}),
         "The sign-in provider hasn't verified your email address"},
        {"no address", with({{"email", nullptr}}), "The sign-in provider didn't share your email address"},
    };
    // Each case must fail with its own message, not just fail. A missing exp, nonce or
    // verification flag fails the same way as a wrong one.
    for (const auto& c : cases) {
        auto claims = check(c.token);
        ASSERT_FALSE(claims) << c.name;
        EXPECT_EQ(claims.error().message(), c.message) << c.name;
    }
}

TEST(IdTokenTest, AcceptsTheFormsProvidersDifferIn) {
    const struct {
        const char* name;
        json patch;
    } cases[] = {
        {"the verification flag as a string", {{"email_verified", "true"}}},
        {"an audience list naming us as the party", {{"aud", {"client-1", "client-2"}}, {"azp", "client-1"}}},
        {"a one-item audience list", {{"aud", {"client-1"}}}},
        {"expired within the leeway", {{"exp", 1'900'000'000 - 30}}},
    };
    // exp 30 seconds in the past passes while 61 seconds fails, so the leeway is at least 30 and
    // under 61 seconds. A string "true" counts as verified, and an audience list passes when it
    // names client-1 and any azp is client-1.
    for (const auto& c : cases) {
        auto claims = check(with(c.patch));
        EXPECT_TRUE(claims) << c.name << ": " << claims.error().message();
    }
}

TEST(IdTokenTest, KeySetSkipsKeysItCannotUse) {
    json weak = rsa_key().jwk();
    weak["n"] = base64url_encode(std::string(128, '\x7f'));  // 1024-bit modulus
    json encryption = ec_key().jwk();
    encryption["use"] = "enc";
    json other_curve = ec_key().jwk();
    other_curve["crv"] = "P-384";
    // Each key is unusable for its own reason: a 1024-bit RSA modulus, an encryption key, a P-384
    // curve, or a symmetric oct key. Parsing still succeeds, with nothing kept in the set.
    auto set = KeySet::parse(json{{"keys", {weak, encryption, other_curve, {{"kty", "oct"}, {"k", "c2VjcmV0"}}}}}.dump());
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->empty());
    // Parsing fails only on shape: a top-level array, or a keys member that is not a list.
    EXPECT_FALSE(KeySet::parse("[]"));
    EXPECT_FALSE(KeySet::parse("{\"keys\": 3}"));
}

TEST(IdTokenTest, ReadsTheKeyIdForRotation) {
    // The key id comes from the token's header, and text that is no token gives an empty id.
    // has_key tells whether that id is in the published set.
    EXPECT_EQ(id_token_key_id(with(json::object(), ec_key())), "e1");
    EXPECT_EQ(id_token_key_id("garbage"), "");
    EXPECT_TRUE(published().has_key("r1"));
    EXPECT_FALSE(published().has_key("r2"));
}

}  // namespace
}  // namespace corvane::server::web
