// Version texts of tags and installed tools, the semantic-version parser and which version is
// newer.
#include <gtest/gtest.h>

#include "github/semver.h"
#include "github/version.h"

namespace corvane {
namespace {

struct CleanCase {
    const char* input;
    const char* cleaned;
    const char* normalized;
};

TEST(Versions, CleanAndNormalize) {
    const CleanCase cases[] = {
        {"1", "1", "1.0.0"},
        {" V1.2 ", "1.2", "1.2.0"},
        {"Vv2.0.1", "2.0.1", "2.0.1"},
        {"1.2-beta.1", "1.2-beta.1", "1.2.0-beta.1"},
        {"1.0+build-5", "1.0+build-5", "1.0.0+build-5"},
        {"1.2.3.4", "1.2.3.4", "1.2.3.4"},
        {"version2", "ersion2", "ersion2.0.0"},
        {"", "", ".0.0"},
        {"\u00A0\u2003v3\u3000\n", "3", "3.0.0"},  // Unicode white space, not only ASCII
        {"vvV", "", ".0.0"},
        {"1.2+a-b", "1.2+a-b", "1.2.0+a-b"},  // split at the first of "-" and "+"
        {"1-2.3", "1-2.3", "1.0.0-2.3"},
    };
    // Both functions get the same raw input, so normalize_version is expected to clean first: "
    // V1.2 " normalizes to "1.2.0", not " V1.2.0 ".
    for (const auto& c : cases) {
        EXPECT_EQ(clean_version(c.input), c.cleaned) << '"' << c.input << '"';
        EXPECT_EQ(normalize_version(c.input), c.normalized) << '"' << c.input << '"';
    }
}

// One row of NewerCase: whether is_newer counts candidate as newer than current. The check is
// strict, so equal versions give false.
struct NewerCase {
    const char* candidate;
    const char* current;
    bool newer;
};

TEST(Versions, IsNewer) {
    const NewerCase cases[] = {
        {"1.2", "1.1.9", true},
        {"V2.0.0", "2.0", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.0.0", "1.0.0-beta.2", true},
        {"1.0.0-beta.2", "1.0.0", false},
        {"1.0.0-beta.10", "1.0.0-beta.2", true},
        {"1.0.0-alpha", "1.0.0-alpha.1", false},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // numeric before alphanumeric
        {"1.0.0-rc.1", "1.0.0-beta.11", true},
        {"1.0.0-B", "1.0.0-a", false},  // ASCII order: "B" < "a"
        {"1.0.0+2", "1.0.0+1", true},
        {"1.0.0+build", "1.0.0", true},
        {"1.0.0", "1.0.0+build", false},
        {"1.0.0+0", "1.0.0", true},     // an absent build is one empty numeric identifier
        {"1.0.0+01", "1.0.0+1", true},  // equal value: more leading zeros orders after
        {"1.0.0+1", "1.0.0+01", false},
        {"1.0.0+10", "1.0.0+9", true},
        {"1.0.0+a", "1.0.0+999", true},
        {"1.0.0+a.b", "1.0.0+a", true},
        {"1.0.0+a", "1.0.0+a", false},
        {"1.0.0-rc.1+z", "1.0.0", false},  // pre-release decides before build
        {"18446744073709551615.0.0", "18446744073709551614.0.0", true},
        {"1.2.3.4", "1.2.3", true},  // neither parses as a whole: the texts differ
        {"1.2.3", "1.2.3.4", true},
        {"01.2", "1.2", true},
        {"1.2.3.4", "1.2.3.4", false},
        {"18446744073709551616.0.0", "1.0.0", true},  // does not fit: texts compared
        {"1.0.0-01", "1.0.0-1", true},                 // leading zero in a numeric pre-release
        {"garbage", "garbage", false},
        {"", "", false},
    };
    // The message names both texts, so a failing row can be found among the others.
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// The accepted form is exactly three dot-separated numbers, with optional pre-release and build
// parts made of ASCII letters, digits and hyphens. Numbers in the core and numeric pre-release
// identifiers may not have leading zeros, but build identifiers may ("1.0.0+001"). A major of
// 18446744073709551615 still fits; one more is refused.
TEST(SemVer, AcceptsExactlyTheStandardForm) {
    const char* accepted[] = {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                              "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                              "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"};
    for (const char* text : accepted) EXPECT_TRUE(parse_semver(text)) << text;

    // Refused: short or long cores, empty parts or identifiers, a second "+", "_" or a non-ASCII
    // letter, and any surrounding space or "v" prefix.
    const char* refused[] = {"1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                             "1.2.3-01", "1.2.3+a+b", "1.2.3-a_b", "v1.2.3", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.3-é",
                             "18446744073709551616.0.0", "1..3", ".2.3", ""};
    for (const char* text : refused) EXPECT_FALSE(parse_semver(text)) << text;
}

// Pre-release and build identifiers are kept as text, so the build identifier "07" keeps its
// leading zero.
TEST(SemVer, KeepsItsParts) {
    auto v = parse_semver("1.22.333-rc.1+build.07");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 22u);
    EXPECT_EQ(v->patch, 333u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "07"}));
}

// Each neighbouring pair is checked both ways and against itself, so compare_semver must order the
// whole chain consistently. The tail "1.0.0+0" < "1.0.0+00" < "1.0.0+1" < "1.0.0+a" fixes how
// build identifiers are ordered.
TEST(SemVer, OrdersTheStandardsExampleChain) {
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+a",
                           "2.0.0", "2.1.0", "2.1.1"};
    // The condition i + 1 < size stops one element early, since the last element has no successor
    // to compare with.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto a = parse_semver(chain[i]);
        auto b = parse_semver(chain[i + 1]);
        ASSERT_TRUE(a && b) << chain[i];
        EXPECT_TRUE(compare_semver(*a, *b) < 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_TRUE(compare_semver(*b, *a) > 0) << chain[i + 1] << " > " << chain[i];
        EXPECT_TRUE(compare_semver(*a, *a) == 0) << chain[i];
    }
}

}  // namespace
}  // namespace corvane
