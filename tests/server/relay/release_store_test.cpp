/*
 * ReleaseStore answers GitHub-style requests from a folder laid out as owner/repo. Each repo
 * folder holds a releases.json, the asset files beside it, and contents/<ref>/<path> for files.
 * fetch returns a whole UpstreamAnswer, while open streams an asset's bytes and honours a Range
 * header. The fixture builds one repository and checks each of the following: how listings are
 * completed and paged, how latest is chosen, 404 answers, raw versus JSON contents, ETag
 * revalidation, byte ranges, and the ids store_id computes.
 */
#include "relay/release_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "support/sha256.h"

namespace corvane::relay {
namespace {

using fixtures::TempDir;
using fixtures::write_file;
using nlohmann::json;

class ReleaseStoreTest : public testing::Test {
protected:
    // Three releases in file order: a pre-release, a published release, and a draft. The published
    // one lists a normal asset, a name that climbs out of the folder, a file that does not exist,
    // and an asset with an id written by hand.
    void SetUp() override {
        const auto repo = dir / "Corvane" / "halation";
        write_file(repo / "releases.json", R"([
          {"tag_name": "v2.0.0-beta", "prerelease": true, "assets": [{"name": "halation-2.0.0-mac.zip"}]},
          {"tag_name": "v1.1.0", "name": "Halation 1.1", "body": "Notes",
           "assets": [{"name": "halation-1.1.0-mac.zip"}, {"name": "../escape.zip"}, {"name": "missing.zip"},
                      {"name": "kept-id.zip", "id": 42}]},
          {"tag_name": "v1.0.0", "draft": true, "assets": []}
        ])");
        write_file(repo / "halation-2.0.0-mac.zip", "beta bytes");
        write_file(repo / "halation-1.1.0-mac.zip", "0123456789");
        write_file(repo / "kept-id.zip", "k");
        // escape.zip exists one level up, so the listing test proves an escaping name is dropped
        // even when its target file is present.
        write_file(dir / "Corvane" / "escape.zip", "outside");
        write_file(repo / "contents" / "main" / "docs" / "a.json", R"({"a":1})");
    }

    // Defaults to the JSON media type; a failed fetch records a failure and returns an empty
    // answer.
    UpstreamAnswer get(std::string target, std::string accept = std::string(kJsonMedia)) {
        auto answer = store.fetch({.target = std::move(target), .accept = std::move(accept)});
        EXPECT_TRUE(answer);
        return answer ? *answer : UpstreamAnswer{};
    }

    TempDir dir;
    // Declared after dir, so the folder exists before the store is built on it.
    ReleaseStore store{dir.path()};
};

TEST_F(ReleaseStoreTest, ListingFillsInWhatGitHubComputes) {
    auto answer = get("/repos/Corvane/halation/releases?per_page=100");
    ASSERT_EQ(answer.status, 200);
    auto releases = json::parse(answer.body);
    ASSERT_EQ(releases.size(), 3u);
    // Index 1 is v1.1.0, so the listing keeps the order of releases.json.
    const auto& assets = releases[1]["assets"];
    ASSERT_EQ(assets.size(), 2u) << "a name that leaves the folder and a missing file are no assets";
    const auto& asset = assets[0];
    // Ids the file does not give come from store_id over repository, tag and asset name, and the
    // url is built from that id.
    const std::uint64_t id = asset["id"];
    EXPECT_EQ(id, store_id("Corvane/halation", "v1.1.0", "halation-1.1.0-mac.zip"));
    EXPECT_EQ(asset["url"], "https://api.github.com/repos/Corvane/halation/releases/assets/" + std::to_string(id));
    EXPECT_EQ(asset["browser_download_url"],
              "https://github.com/Corvane/halation/releases/download/v1.1.0/halation-1.1.0-mac.zip");
    // The size and digest are computed from the file itself: ten bytes, and the SHA-256 of its
    // text.
    EXPECT_EQ(asset["size"], 10);
    EXPECT_EQ(asset["digest"], "sha256:" + Sha256::of("0123456789"));
    EXPECT_EQ(assets[1]["id"], 42) << "an id written by hand is kept";
    EXPECT_EQ(releases[1]["name"], "Halation 1.1");
    EXPECT_TRUE(releases[2]["draft"]);
}

TEST_F(ReleaseStoreTest, ListingIsPagedByPerPage) {
    // per_page=1 keeps only the first release of the file.
    EXPECT_EQ(json::parse(get("/repos/Corvane/halation/releases?per_page=1").body).size(), 1u);
}

TEST_F(ReleaseStoreTest, LatestSkipsDraftsAndPreReleases) {
    auto answer = get("/repos/Corvane/halation/releases/latest");
    ASSERT_EQ(answer.status, 200);
    // The v2.0.0 pre-release and the v1.0.0 draft are both skipped, leaving v1.1.0.
    EXPECT_EQ(json::parse(answer.body)["tag_name"], "v1.1.0");
}

TEST_F(ReleaseStoreTest, AnswersNotFoundLikeGitHub) {
    // An empty releases.json has no latest release, so it answers 404 like a repository that does
    // not exist.
    write_file(dir / "Corvane" / "empty" / "releases.json", "[]");
    for (const std::string target :
         {"/repos/Corvane/nothing/releases?per_page=100", "/repos/Corvane/empty/releases/latest",
          "/repos/Corvane/halation/contents/docs/b.json?ref=main", "/repos/Corvane/halation/releases/assets/7"}) {
        auto answer = get(target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(json::parse(answer.body)["message"], "Not Found") << target;
    }
}

TEST_F(ReleaseStoreTest, ContentsRawOrAsGitHubsJsonObject) {
    // With the raw media type the file's bytes come back unchanged; by default they come wrapped
    // in an object with base64 content.
    EXPECT_EQ(get("/repos/Corvane/halation/contents/docs/a.json?ref=main", std::string(kRawMedia)).body, R"({"a":1})");
    auto object = json::parse(get("/repos/Corvane/halation/contents/docs/a.json?ref=main").body);
    EXPECT_EQ(object["encoding"], "base64");
    EXPECT_EQ(object["content"], "eyJhIjoxfQ==");
}

TEST_F(ReleaseStoreTest, AnswersNotModifiedToItsOwnETag) {
    auto first = get("/repos/Corvane/halation/releases?per_page=100");
    auto etag = first.header("ETag");
    ASSERT_TRUE(etag);
    // Sending back the store's own ETag yields 304 with an empty body.
    auto again = store.fetch({.target = "/repos/Corvane/halation/releases?per_page=100", .if_none_match = std::string(*etag)});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
}

TEST_F(ReleaseStoreTest, AssetDescriptionAndBytes) {
    const auto id = store_id("Corvane/halation", "v1.1.0", "halation-1.1.0-mac.zip");
    const std::string target = "/repos/Corvane/halation/releases/assets/" + std::to_string(id);
    EXPECT_EQ(json::parse(get(target).body)["name"], "halation-1.1.0-mac.zip");

    // open with the bytes media type streams the asset instead of describing it; length is the
    // file's ten bytes.
    auto opened = store.open({.target = target, .accept = std::string(kBytesMedia)});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->head.status, 200);
    EXPECT_EQ(opened->length, 10u);
    std::string bytes;
    // The loop stops when next() returns a false value or a piece whose inner value is empty. Each
    // other piece appends its chunk.
    while (auto piece = opened->body->next()) {
        ASSERT_TRUE(piece);
        if (!*piece) break;
        bytes += **piece;
    }
    EXPECT_EQ(bytes, "0123456789");
}

struct RangeCase {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
};

class ReleaseStoreRange : public ReleaseStoreTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(ReleaseStoreRange, ServesTheRangeAsked) {
    const auto id = store_id("Corvane/halation", "v1.1.0", "halation-1.1.0-mac.zip");
    auto opened = store.open({.target = "/repos/Corvane/halation/releases/assets/" + std::to_string(id),
                              .accept = std::string(kBytesMedia), .range = GetParam().range});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->head.status, GetParam().status);
    EXPECT_EQ(opened->head.header("Content-Range").value_or(""), GetParam().content_range);
    std::string bytes;
    // A 416 answer may have no body, so the stream is read only if one exists.
    if (opened->body)
        while (auto piece = opened->body->next()) {
            if (!piece || !*piece) break;
            bytes += **piece;
        }
    EXPECT_EQ(bytes, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ReleaseStoreRange,
                         testing::Values(RangeCase{"bytes=2-5", 206, "2345", "bytes 2-5/10"},
                                         RangeCase{"bytes=7-", 206, "789", "bytes 7-9/10"},
                                         RangeCase{"bytes=-3", 206, "789", "bytes 7-9/10"},
                                         RangeCase{"bytes=8-100", 206, "89", "bytes 8-9/10"},
                                         RangeCase{"bytes=10-", 416, "", "bytes */10"},
                                         RangeCase{"bytes=0-1,4-5", 200, "0123456789", ""},
                                         RangeCase{"items=0-1", 200, "0123456789", ""}));

TEST(StoreId, IsStableAndFitsAJsonNumber) {
    EXPECT_EQ(store_id("o/r", "v1", "a.zip"), store_id("o/r", "v1", "a.zip"));
    EXPECT_NE(store_id("o/r", "v1", "a.zip"), store_id("o/r", "v2", "a.zip"));
    // Staying below 2^53 keeps the id exact as a JSON number, and staying above zero matches the
    // relay refusing asset id 0.
    EXPECT_LT(store_id("o/r", "v1", "a.zip"), 1ull << 53);
    EXPECT_GT(store_id("o/r", "v1", "a.zip"), 0u);
}

}  // namespace
}  // namespace corvane::relay
