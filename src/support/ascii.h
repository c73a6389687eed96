// The ASCII case rules of protocols and file names: URL schemes, HTTP header names, hex digests,
// extensions and e-mail keys. Only A to Z change; every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

std::string to_lower_ascii(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// The value of a hex digit of either case; -1 for any other byte.
int hex_digit_value(char c);

}  // namespace corvane
