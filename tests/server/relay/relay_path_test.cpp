/*
 * Pins down which request targets the relay forwards and how parse_relay_target reads them.
 * Accepted targets take one of four shapes, a release list, the latest release, a contents file or
 * a release asset, and each is rebuilt into the target sent upstream after decoding. Refused
 * targets cover both requests outside those shapes and paths that are unsafe once decoded.
 * Separate tests check owner and repository name limits and the decoded fields a parsed path
 * exposes.
 */
#include "relay/relay_path.h"

#include <gtest/gtest.h>

namespace corvane::relay {
namespace {

struct Accepted {
    std::string target;
    RelayShape shape;
    std::string upstream;  // what goes upstream after decoding and re-encoding
};

class AcceptedTarget : public testing::TestWithParam<Accepted> {};

// A target must both parse to the expected shape and rebuild exactly the expected upstream string.
TEST_P(AcceptedTarget, ReadsTheShapeAndRebuildsTheUpstreamTarget) {
    auto path = parse_relay_target(GetParam().target);
    ASSERT_TRUE(path) << GetParam().target;
    EXPECT_EQ(path->shape, GetParam().shape);
    EXPECT_EQ(path->upstream_target(), GetParam().upstream);
}

// A release list without per_page goes upstream with per_page=30, and an escaped letter in the
// owner goes upstream unescaped. Escapes such as %20 and %2F inside a contents path or ref stay
// escaped.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AcceptedTarget,
    testing::Values(
        Accepted{"/repos/Corvane/corvane/releases?per_page=100", RelayShape::release_list,
                 "/repos/Corvane/corvane/releases?per_page=100"},
        Accepted{"/repos/o/r/releases", RelayShape::release_list, "/repos/o/r/releases?per_page=30"},
        Accepted{"/repos/o/r.js/releases/latest", RelayShape::latest_release, "/repos/o/r.js/releases/latest"},
        Accepted{"/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main", RelayShape::contents,
                 "/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main"},
        Accepted{"/repos/o/r/contents/a%20b/c.json?ref=release%2F1.0", RelayShape::contents,
                 "/repos/o/r/contents/a%20b/c.json?ref=release%2F1.0"},
        Accepted{"/repos/o/r/releases/assets/123456", RelayShape::asset, "/repos/o/r/releases/assets/123456"},
        Accepted{"/repos/%4F/r/releases/latest", RelayShape::latest_release, "/repos/O/r/releases/latest"}));

class RefusedTarget : public testing::TestWithParam<std::string> {};

// Refusal means parse_relay_target returns an empty result.
TEST_P(RefusedTarget, IsNotForwarded) { EXPECT_FALSE(parse_relay_target(GetParam())) << GetParam(); }

// Refused for leaving the four shapes: a page parameter, per_page outside 1 to 100 or not plain
// digits, a query on latest, an asset id of zero, with a leading zero, with a non-digit or too
// large for 64 bits, and contents without exactly one ref and nothing else.
INSTANTIATE_TEST_SUITE_P(
    NotTheFourShapes, RefusedTarget,
    testing::Values(
        "/user", "/", "", "/repos/o/r", "/repos/o/r/issues", "/repos/o/r/releases/tags/v1",
        "/repos/o/r/releases/1/assets", "/repos/o/r/releases/latest/x", "/orgs/o/repos",
        "/repos/o/r/releases?per_page=100&page=2", "/repos/o/r/releases?per_page=101",
        "/repos/o/r/releases?per_page=0", "/repos/o/r/releases?per_page=1e2", "/repos/o/r/releases/latest?x=1",
        "/repos/o/r/releases/assets/0", "/repos/o/r/releases/assets/012", "/repos/o/r/releases/assets/12a",
        "/repos/o/r/releases/assets/99999999999999999999", "/repos/o/r/contents/catalog.json",
        "/repos/o/r/contents?ref=main", "/repos/o/r/contents/x?ref=main&ref=dev",
        "/repos/o/r/contents/x?ref=main&token=1"));

// Refused because the decoded path is unsafe. This covers dot segments written plainly or escaped,
// escaped slashes, empty segments, a trailing slash, and escaped NUL, backslash or newline. It
// also covers broken escapes, refs that are empty, hold "..", or start with a dash, and names with
// an edge dash, an underscore or a space.
INSTANTIATE_TEST_SUITE_P(
    UnsafePaths, RefusedTarget,
    testing::Values(
        "/repos/o/r/contents/../secrets?ref=main", "/repos/o/r/contents/a/%2E%2E/b?ref=main",
        "/repos/o/r/contents/a%2Fb?ref=main", "/repos/o%2Fx/r/releases/latest", "/repos/o/r/contents/a//b?ref=main",
        "/repos//r/releases/latest", "/repos/o/r/releases/latest/", "/repos/o/r/contents/a%00b?ref=main",
        "/repos/o/r/contents/a%5Cb?ref=main", "/repos/o/r/contents/a%zzb?ref=main", "/repos/o/r/contents/a%2?ref=main",
        "/repos/o/r/contents/x?ref=..%2Fmain", "/repos/o/r/contents/x?ref=a..b", "/repos/o/r/contents/x?ref=",
        "/repos/o/r/contents/x?ref=-main", "/repos/o/r/contents/./x?ref=main", "/repos/-o/r/releases/latest",
        "/repos/o-/r/releases/latest", "/repos/o_x/r/releases/latest", "/repos/o/r%20x/releases/latest",
        "/repos/o/../releases/latest", "/repos/o/r/releases/%6Catest?x", "/repos/o/r/contents/a%0Ab?ref=main"));

// Owners allow at most 39 characters and repositories at most 100. ".." is refused as a repository
// name while a leading dot alone is allowed.
TEST(RelayPath, NamesFollowGitHubsLengthLimits) {
    EXPECT_TRUE(valid_owner_name(std::string(39, 'a')));
    EXPECT_FALSE(valid_owner_name(std::string(40, 'a')));
    EXPECT_TRUE(valid_repo_name(std::string(100, 'a')));
    EXPECT_FALSE(valid_repo_name(std::string(101, 'a')));
    EXPECT_FALSE(valid_repo_name(".."));
    EXPECT_TRUE(valid_repo_name(".github"));
}

// The fields hold decoded text: %20 in the file path becomes a space, and the ref is read as
// given.
TEST(RelayPath, ReadsTheDecodedParts) {
    auto path = parse_relay_target("/repos/Corvane/corvane/contents/catalog/morvith%20catalog.json?ref=v1.0");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->repository(), "Corvane/corvane");
    EXPECT_EQ(path->file_path, "catalog/morvith catalog.json");
    EXPECT_EQ(path->ref, "v1.0");
    auto asset = parse_relay_target("/repos/o/r/releases/assets/18446744073709551615");
    ASSERT_TRUE(asset);
    // 18446744073709551615 is the largest unsigned 64-bit value, so it is accepted, while one
    // digit more is refused in the list above.
    EXPECT_EQ(asset->asset_id, 18446744073709551615ull);
}

}  // namespace
}  // namespace corvane::relay
