#include "support/ascii.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Protocol text is compared byte by byte: a letter outside A to Z, or a byte of a UTF-8
// character, must never change, whatever the process's locale says.
TEST(Ascii, OnlyTheLettersAToZChange) {
    EXPECT_EQ(to_lower_ascii("Content-LENGTH: 12"), "content-length: 12");
    EXPECT_EQ(to_lower_ascii("@AZ[`az{"), "@az[`az{");
    EXPECT_EQ(to_lower_ascii("\xC3\x84" "\xC4\xB0" "\xFF"), "\xC3\x84" "\xC4\xB0" "\xFF");  // Ä, İ, a stray byte
    EXPECT_EQ(to_lower_ascii(""), "");
}

TEST(Ascii, ComparisonsIgnoreOnlyASCIICase) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"ETag", "etag", true},         {"Location", "Locations", false}, {"", "", true},
        {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä differ beyond ASCII
        {"[", "{", false},              // 0x5B and 0x7B are 32 apart but no letters
    };
    for (const auto& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;

    EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://example.org", "https://"));
    EXPECT_TRUE(starts_with_ignoring_ascii_case("bearer", ""));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https://"));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("file:///", "https://"));
}

}  // namespace
}  // namespace corvane
