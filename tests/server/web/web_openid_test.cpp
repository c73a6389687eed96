// The whole authorization-code road against the provider double: PKCE, state, nonce, the token
// exchange and the checks on what comes back.
#include <gtest/gtest.h>

#include <httplib.h>

#include "server/web/openid_provider_double.h"
#include "web/openid_provider.h"

namespace corvane::server::web {
namespace {

// Plays the browser: follows the authorization address to the double and reads the code and
// state it sends back to our redirect address.
struct Callback {
    std::string code, state;
};

Callback visit(const std::string& url) {
    const auto path_at = url.find('/', std::string("http://").size());
    httplib::Client client(url.substr(0, path_at));
    auto res = client.Get(url.substr(path_at));
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    const std::string location = res->get_header_value("Location");
    httplib::Request parsed;
    // Parses only what follows '?'. With no '?' find gives npos, and npos + 1 wraps to 0, so the
    // whole Location is parsed and the missing parameters come back empty.
    httplib::detail::parse_query_text(location.substr(location.find('?') + 1), parsed.params);
    return {parsed.get_param_value("code"), parsed.get_param_value("state")};
}

class OpenIdTest : public ::testing::Test {
protected:
    kit::OpenIdProviderDouble provider{"client-1", "secret-1"};
    OpenIdProvider client{{.issuer = provider.issuer(),
                           .client_id = "client-1",
                           .client_secret = "secret-1"}};
    const std::string back_here = "http://127.0.0.1:9/signin/openid/callback";

    // Queues the token the double hands out next, then runs one attempt end to end. The same
    // attempt and back_here go into both authorization_url and finish, and the state the double
    // echoes must equal the attempt's own.
    Result<IdentityClaims> sign_in(kit::TokenPlan plan) {
        provider.plan(std::move(plan));
        const OpenIdAttempt attempt = new_openid_attempt();
        auto url = client.authorization_url(attempt, back_here);
        EXPECT_TRUE(url) << url.error().message();
        const Callback back = visit(*url);
        EXPECT_EQ(back.state, attempt.state);
        return client.finish(back.code, attempt, back_here, std::chrono::system_clock::now());
    }
};

TEST_F(OpenIdTest, SignsInWithAVerifiedAddressUnderEitherKey) {
    // Covers both key kinds the double can sign with. Each pass does one code exchange, which is
    // why two tokens have been issued at the end.
    for (bool ec : {false, true}) {
        auto claims = sign_in({.email = "grace@example.com", .ec_key = ec});
        ASSERT_TRUE(claims) << claims.error().message();
        EXPECT_EQ(claims->email, "grace@example.com");
    }
    EXPECT_EQ(provider.tokens_issued(), 2);
}

TEST_F(OpenIdTest, RefusesTokensThatDoNotHold) {
    const struct {
        const char* name;
        kit::TokenPlan plan;
        const char* message;
    } cases[] = {
        {"bad signature", {.foreign_key = true}, "The sign-in token's signature doesn't match the provider's keys"},
        {"wrong audience", {.audience = "client-2"}, "The sign-in token was issued for another service"},
        {"expired", {.lifetime = std::chrono::seconds(-120)}, "The sign-in token has expired"},
        {"unverified e-mail", {.email_verified = false}, "The sign-in provider hasn't verified your email address"},
        {"another issuer", {.issuer = "https://evil.example"}, "The sign-in token comes from another provider"},
        {"a replayed nonce", {.nonce = "old"}, "The sign-in token belongs to another sign-in"},
    };
    // Each case spoils one property of the token and checks the exact message that finish reports.
    // The redirect and state checks inside sign_in still have to pass.
    for (const auto& c : cases) {
        auto claims = sign_in(c.plan);
        ASSERT_FALSE(claims) << c.name;
        EXPECT_EQ(claims.error().message(), c.message) << c.name;
    }
}

// The first exchange carries the verifier of an unrelated attempt, so the double refuses and
// records the field that failed. A second visit with the original attempt yields a new code, which
// trades once and is refused on reuse.
TEST_F(OpenIdTest, ACodeIsTradedOnceAndOnlyWithItsVerifier) {
    const OpenIdAttempt attempt = new_openid_attempt();
    const Callback back = visit(client.authorization_url(attempt, back_here).value());
    OpenIdAttempt wrong_verifier = attempt;
    wrong_verifier.code_verifier = new_openid_attempt().code_verifier;
    auto refused = client.finish(back.code, wrong_verifier, back_here, std::chrono::system_clock::now());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The sign-in provider refused the sign-in");
    EXPECT_EQ(provider.last_refusal(), "code_verifier");

    const Callback again = visit(client.authorization_url(attempt, back_here).value());
    ASSERT_TRUE(client.finish(again.code, attempt, back_here, std::chrono::system_clock::now()));
    EXPECT_FALSE(client.finish(again.code, attempt, back_here, std::chrono::system_clock::now()));
}

// Nothing answers at this issuer, yet authorization_url itself fails. So it contacts the provider
// before building the address, and the failure reaches the caller as this plain message.
TEST(OpenIdProviderTest, AnUnreachableProviderIsAPlainError) {
    OpenIdProvider client{{.issuer = "http://127.0.0.1:9", .client_id = "c", .client_secret = "s"}};
    auto url = client.authorization_url(new_openid_attempt(), "http://127.0.0.1:9/back");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), "Couldn't reach the sign-in provider");
}

}  // namespace
}  // namespace corvane::server::web
