#include "support/unicode.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ToLowerFull, MapsWithTheRootLocalesFullMapping) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"DaVinci Resolve", "davinci resolve"},
        {"\xE1\xBA\x9E", "\xC3\x9F"},                 // ẞ → ß
        {"\xC4\xB0", "i\xCC\x87"},                    // İ → i + combining dot above (not Turkish ı rules)
        {"I", "i"},                                   // root locale: no dotless ı
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ → οδος with final ς
        {"\xC3\x85NGSTR\xC3\x96M", "\xC3\xA5ngstr\xC3\xB6m"},
        {"", ""},
        {"already lower 123", "already lower 123"},
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},            // bad bytes become U+FFFD, the rest still lowers
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(ToLowerFull, GrowsPastTheFirstBufferGuess) {
    // İ (2 bytes) lowers to 3 bytes: a long run of them outgrows 1.5 times the input.
    std::string in, out;
    for (int i = 0; i < 1000; ++i) {
        in += "\xC4\xB0";
        out += "i\xCC\x87";
    }
    EXPECT_EQ(to_lower_full(in), out);
}

TEST(TrimWhiteSpace, RemovesWhiteSpacePropertyCharactersFromBothEnds) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"  https://a.example/  ", "https://a.example/"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\xA0x\xC2\xA0", "x"},                   // U+00A0 no-break space
        {"\xE3\x80\x80x\xE3\x80\x80", "x"},           // U+3000 ideographic space
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},           // U+2028, U+2029
        {"\xC2\x85x\xC2\x85", "x"},                   // U+0085 next line
        {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9Fx", "x"},  // U+1680, U+2000, U+200A, U+202F, U+205F
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B zero width space is not white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},           // nor is the byte order mark
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},                           // bytes that are not UTF-8 stop the trim
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(ValidUtf8, ReplacesEachMaximalBadSubpartWithOneReplacementCharacter) {
    constexpr std::string_view r = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
        bool valid;
    } cases[] = {
        {"plain", "plain", true},
        {"", "", true},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xF0\x9F\x8E\xAC", true},
        {"a\xFF" "b", "a" + std::string(r) + "b", false},
        {"\xF0\x9F\x8E", std::string(r), false},                      // truncated four-byte sequence
        {"\xC0\x80", std::string(r) + std::string(r), false},         // overlong: no valid prefix
        {"\xED\xA0\x80", std::string(r) + std::string(r) + std::string(r), false},  // a surrogate
        {"\xF4\x90\x80\x80", std::string(r) + std::string(r) + std::string(r) + std::string(r), false},  // above U+10FFFF
        {"\xE2\x82" "x", std::string(r) + "x", false},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace corvane
