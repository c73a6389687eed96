/*
 * Turns the version texts of tags and installed copies into comparable form and decides which of
 * two is newer. Cleaning and padding come first, so that "v1.2" and "1.2.0" meet as the same
 * semantic version.
 */
#include "github/version.h"

#include "github/semver.h"
#include "support/unicode.h"

namespace corvane {

std::string clean_version(std::string_view text) {
    std::string_view cleaned = trim_white_space(text);
    while (!cleaned.empty() && (cleaned.front() == 'v' || cleaned.front() == 'V')) cleaned.remove_prefix(1);
    return std::string(cleaned);
}

std::string normalize_version(std::string_view text) {
    const std::string cleaned = clean_version(text);
    const auto split = cleaned.find_first_of("-+");
    // For example, "v1.2-beta" cleans to "1.2-beta", its core "1.2" has two parts and gains ".0",
    // and the suffix is added back, giving "1.2.0-beta".
    std::string normalized = cleaned.substr(0, split);
    std::size_t parts = 1;
    for (char c : normalized) parts += c == '.';
    for (; parts < 3; ++parts) normalized += ".0";
    if (split != std::string::npos) normalized += cleaned.substr(split);
    return normalized;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const std::string a = normalize_version(candidate);
    const std::string b = normalize_version(current);
    const auto va = parse_semver(a);
    const auto vb = parse_semver(b);
    // If either text does not parse, any difference counts as newer, so "nightly" against "1.0.0"
    // is true.
    if (!va || !vb) return a != b;
    return compare_semver(*va, *vb) > 0;
}

}  // namespace corvane
