// Secrets and their encodings.
#include <gtest/gtest.h>

#include <set>

#include "web/cookies.h"
#include "web/secrets.h"

namespace corvane::server::web {
namespace {

// base64url without padding, with '-' and '_' in place of '+' and '/'. Decoding still accepts
// trailing '=' padding but refuses the other alphabet, spaces, and a lone character, whose 6 bits
// cannot form a byte.
TEST(SecretsTest, Base64UrlRoundTripsAndRefusesOtherAlphabets) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xfe", "-__-"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes);
    }
    EXPECT_EQ(base64url_decode("Zg=="), "f");
    EXPECT_EQ(base64url_decode("+/+/"), std::nullopt);
    EXPECT_EQ(base64url_decode("Z"), std::nullopt);
    EXPECT_EQ(base64url_decode("Zm 9v"), std::nullopt);
}

TEST(SecretsTest, TokensAreLongRandomAndCodesStayInTheirAlphabet) {
    // 32 random bytes in unpadded base64url take ceil(256 / 6) = 43 characters.
    EXPECT_EQ(random_token().size(), 43u);  // 256 bits
    EXPECT_NE(random_token(), random_token());
    std::set<char> seen;
    // 50 codes of 8 characters from a four-letter alphabet. Every letter must turn up and nothing
    // else may.
    for (int i = 0; i < 50; ++i)
        for (char c : random_code(8, "BCDF")) seen.insert(c);
    EXPECT_EQ(seen, (std::set<char>{'B', 'C', 'D', 'F'}));
    EXPECT_TRUE(constant_time_equal("same", "same"));
    EXPECT_FALSE(constant_time_equal("same", "samE"));
    // Strings of different lengths compare unequal.
    EXPECT_FALSE(constant_time_equal("same", "sam"));
}

TEST(CookiesTest, FindsTheNamedCookie) {
    const struct {
        const char* header;
        std::optional<std::string> value;
    } cases[] = {
        {"corvane_session=abc", "abc"},
        {"a=1; corvane_session=abc; b=2", "abc"},
        {"a=1;corvane_session = \"abc\" ", "abc"},
        {"xcorvane_session=abc", std::nullopt},
        {"corvane_session_old=abc; corvane_session=new", "new"},
        {"", std::nullopt},
        {"corvane_session", std::nullopt},
    };
    // The name must match whole, since a prefix or a longer name does not count. Spaces and quotes
    // around the value are stripped, and a name with no '=' yields nothing.
    for (const auto& c : cases) EXPECT_EQ(cookie_value(c.header, "corvane_session"), c.value) << c.header;
}

TEST(CookiesTest, SessionCookiesAreHiddenFromScriptsAndOtherSites) {
    EXPECT_EQ(set_cookie("s", "v", {.max_age = std::chrono::hours(1)}), "s=v; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax");
    // An empty value with no lifetime gives Max-Age=0, and Secure is added last, only when asked
    // for.
    EXPECT_EQ(set_cookie("s", "", {.secure = true}), "s=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax; Secure");
}

}  // namespace
}  // namespace corvane::server::web
