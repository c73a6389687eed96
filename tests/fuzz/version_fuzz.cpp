// The version parser and the orderings built on it, on arbitrary texts: up to three versions,
// one a line. Besides crashes and sanitizer findings, it checks that the ordering of versions is
// one: reflexive, antisymmetric and transitive, and that nothing is newer than itself, and that
// "newer" never holds both ways between texts that normalise to versions (between texts that do
// not, it means only "different").
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "github/semver.h"
#include "github/version.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 3> texts;
    for (auto& text : texts) {
        const auto end = rest.find('\n');
        text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    std::array<std::optional<corvane::SemVer>, 3> versions;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        versions[i] = corvane::parse_semver(texts[i]);
        if (versions[i]) check(corvane::compare_semver(*versions[i], *versions[i]) == 0);
        check(!corvane::is_newer(texts[i], texts[i]));
        (void)corvane::normalize_version(texts[i]);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t j = (i + 1) % texts.size();
        const bool both_parse = corvane::parse_semver(corvane::normalize_version(texts[i])) &&
                                corvane::parse_semver(corvane::normalize_version(texts[j]));
        if (both_parse) check(!(corvane::is_newer(texts[i], texts[j]) && corvane::is_newer(texts[j], texts[i])));
        if (versions[i] && versions[j])
            check(corvane::compare_semver(*versions[i], *versions[j]) ==
                  0 <=> corvane::compare_semver(*versions[j], *versions[i]));
    }
    const auto& [a, b, c] = versions;
    if (a && b && c && corvane::compare_semver(*a, *b) <= 0 && corvane::compare_semver(*b, *c) <= 0)
        check(corvane::compare_semver(*a, *c) <= 0);
    return 0;
}
