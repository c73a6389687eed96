// Unicode helpers for text that users and servers type: full lower-casing and trimming of
// Unicode white space, and repair of bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Full Unicode lower-casing (root locale): "ẞ" becomes "ß", "İ" becomes "i̇".
std::string to_lower_full(std::string_view utf8);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view utf8);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Bytes in code page 437, the zip format's character set for names not marked as UTF-8, as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace corvane
