// Semantic Versioning 2.0.0: the parser and the ordering the launcher compares versions by.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers; empty without a pre-release
    std::vector<std::string> build;  // build identifiers; empty without build metadata
};

// Exactly "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros that fit in 64 bits,
// identifiers non-empty of ASCII letters, digits and "-", numeric pre-release identifiers
// without leading zeros. Anything else gives none.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence by the standard (a version without pre-release after one with), then build
// metadata as a final tie-break: numeric identifiers by value and then by their count of
// leading zeros, numeric before alphanumeric, alphanumeric by bytes, more identifiers after;
// an absent build counts as one empty numeric identifier.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace corvane
