/*
 * Folds only the bytes A to Z to lower case and compares byte by byte. The prefix test compares
 * just the text's first prefix-length bytes with the same equality.
 */
#include "support/ascii.h"

#include <algorithm>

namespace corvane {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letter(char a, char b) { return lower(a) == lower(b); }

}  // namespace

std::string to_lower_ascii(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), lower);
    return lowered;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Ranges of different lengths never compare equal, so "abc" and "ABCD" differ.
    return std::ranges::equal(a, b, same_letter);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // For example, 'c' gives 2 + 10 = 12.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace corvane
