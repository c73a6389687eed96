// Single-quoted shell words for the administrator script.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The value as one single-quoted shell word: every ' becomes '\'' ("it's" gives 'it'\''s').
// Bytes pass through unchanged, so a file name that is not valid UTF-8 still names that file
// when the shell reads the word.
std::string shell_quote(std::string_view value);

}  // namespace corvane
