// Version texts of release tags and installed tools, and which of two is newer.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// White space (Unicode) trimmed from both ends, then every leading "v" or "V" removed.
std::string clean_version(std::string_view text);

// The cleaned text with its core (before the first "-" or "+") padded with ".0" parts up to
// three; longer cores and the suffix stay as they are.
std::string normalize_version(std::string_view text);

// True when `candidate` orders strictly after `current` as semantic versions (after
// normalising both); when either does not parse, true exactly when the normalised texts differ.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace corvane
