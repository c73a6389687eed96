#include "http/bearer_token.h"

#include <gtest/gtest.h>

namespace corvane::server::http {
namespace {

// The account interface and the release relay read the same header by this one rule: a token
// the one accepts, the other must too.
TEST(BearerToken, TheSchemeInAnyCaseAndANonEmptyToken) {
    const struct {
        const char* header;  // null: no Authorization header
        std::optional<std::string_view> token;
    } cases[] = {
        {"Bearer abc.def", "abc.def"}, {"bearer abc", "abc"},   {"BEARER abc", "abc"},
        {"Bearer ", std::nullopt},     {"Bearer", std::nullopt}, {"Bearerabc", std::nullopt},
        {"Basic YTpi", std::nullopt},  {"", std::nullopt},       {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        Request request;
        if (c.header) request.message.set(beast_http::field::authorization, c.header);
        EXPECT_EQ(bearer_token(request), c.token) << (c.header ? c.header : "(none)");
    }
}

}  // namespace
}  // namespace corvane::server::http
