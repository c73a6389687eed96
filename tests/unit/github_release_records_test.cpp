// Release and Asset records, the API base's reading side, the relay's error bodies, and the
// choice of an asset by the catalog's patterns.
#include <gtest/gtest.h>

#include "github/api_base.h"
#include "github/api_url.h"
#include "github/asset_choice.h"
#include "github/error_body_message.h"
#include "github/release.h"

namespace corvane {
namespace {

// Missing optional fields take their defaults, and unknown keys such as "author" or "reactions"
// are skipped. A release given as a JSON array is read by position: tag_name first, then draft,
// then name.
TEST(ReleaseRecords, ReadWithDefaultsAndSkipUnknownKeys) {
    auto releases = record::read_text<std::vector<Release>>(R"([
        {"url": "x", "id": 7, "author": {"login": "a", "id": 1}, "tag_name": "v1.2.0", "draft": false,
         "name": null, "body": "Notes", "published_at": "2025-03-14T09:26:53Z", "reactions": {"+1": 3},
         "assets": [{"name": "Tool.zip", "browser_download_url": "https://d/Tool.zip", "url": "https://api/a/1",
                     "uploader": {"login": "b"}, "size": 123456789012, "state": "uploaded"},
                    {"name": "Tool.sig", "browser_download_url": "https://d/Tool.sig", "url": "https://api/a/2"}]},
        {"tag_name": "v1.1.0"},
        ["v1.0.0", true, "One", null, null, []]
    ])");
    ASSERT_TRUE(releases) << error_text(releases.error());
    ASSERT_EQ(releases->size(), 3u);
    const Release& first = (*releases)[0];
    EXPECT_EQ(first.tag_name, "v1.2.0");
    // A null "name" gives an empty optional.
    EXPECT_FALSE(first.name);
    EXPECT_EQ(first.body, "Notes");
    EXPECT_EQ(first.published_at, "2025-03-14T09:26:53Z");
    ASSERT_EQ(first.assets.size(), 2u);
    // A size above 32 bits is kept whole, and an asset without "size" gets 0.
    EXPECT_EQ(first.assets[0], (Asset{"Tool.zip", "https://d/Tool.zip", "https://api/a/1", 123456789012u}));
    EXPECT_EQ(first.assets[1].size, 0u);
    EXPECT_EQ((*releases)[1], (Release{.tag_name = "v1.1.0"}));
    EXPECT_TRUE((*releases)[2].draft);
    EXPECT_EQ((*releases)[2].name, "One");
}

TEST(ReleaseRecords, FailuresNameTheRecord) {
    struct Case {
        const char* text;
        const char* starts_with;
    };
    // Each message begins by describing the first problem found and contains its position after "
    // at line ". The last case, valid JSON followed by stray text, checks only the position, since
    // every message starts with the empty text.
    const Case cases[] = {
        {R"([{"tag_name": "a"}, {"name": "no tag"}])", "missing field `tag_name`"},
        {R"([{"tag_name": "a", "tag_name": "a"}])", "duplicate field `tag_name`"},
        {R"([7])", "invalid type: integer `7`, expected struct Release"},
        {R"([{"tag_name": "a", "assets": [null]}])", "invalid type: null, expected struct Asset"},
        {R"([{"tag_name": "a", "assets": [{"name": "n", "url": "u"}]}])", "missing field `browser_download_url`"},
        {R"([{"tag_name": "a", "assets": [{"name": "n", "url": "u", "browser_download_url": "b", "size": -1}]}])",
         "invalid value: integer `-1`, expected u64"},
        {R"({"tag_name": "a"})", "invalid type: map, expected a sequence"},
        {R"([{"tag_name": "a"}] x)", ""},
    };
    for (const auto& c : cases) {
        auto read = record::read_text<std::vector<Release>>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().message().starts_with(c.starts_with)) << read.error().message();
        EXPECT_NE(read.error().message().find(" at line "), std::string::npos) << read.error().message();
    }
}

class ApiBaseTest : public testing::Test {
protected:
    // The API base is shared by the whole process, so it is reset to empty after each test and
    // later tests start from the public address.
    void TearDown() override { set_api_base(""); }
};

TEST_F(ApiBaseTest, UnsetMeansThePublicAddress) {
    set_api_base("");
    EXPECT_EQ(api_base(), "https://api.github.com");
    EXPECT_FALSE(via_account_proxy());
    // With no base set, addresses pass through unchanged.
    EXPECT_EQ(api_url("https://api.github.com/repos/o/n/releases"), "https://api.github.com/repos/o/n/releases");
}

TEST_F(ApiBaseTest, MovesPublicAddressesOntoTheRelay) {
    set_api_base("https://account.example/gh");
    EXPECT_TRUE(via_account_proxy());
    struct Case {
        const char* address;
        const char* moved;
    };
    const Case cases[] = {
        {"https://api.github.com/repos/o/n/releases?per_page=100", "https://account.example/gh/repos/o/n/releases?per_page=100"},
        {"https://api.github.com", "https://account.example/gh"},
        {"https://api.github.com.evil.example/x", "https://account.example/gh.evil.example/x"},  // a byte prefix, no more
        {"https://github.com/o/n/releases/download/v1/a.zip", "https://github.com/o/n/releases/download/v1/a.zip"},
        {"http://api.github.com/repos", "http://api.github.com/repos"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(api_url(c.address), c.moved) << c.address;
}

TEST_F(ApiBaseTest, ThePublicAddressSetExplicitlyIsNoRelay) {
    // Only the exact public address counts as no relay. With a trailing slash the text differs,
    // and it is taken as a relay.
    set_api_base("https://api.github.com");
    EXPECT_FALSE(via_account_proxy());
    set_api_base("https://api.github.com/");
    EXPECT_TRUE(via_account_proxy());
}

TEST(ErrorBodyMessage, OnlyAStringUnderError) {
    struct Case {
        const char* body;
        std::optional<std::string> message;
    };
    // A message comes back only when the whole body is a JSON object whose "error" is a string;
    // with repeated keys the last one wins, and an empty string still counts. Other value types,
    // other shapes, trailing text and non-JSON give nothing.
    const Case cases[] = {
        {R"({"error": "Access denied"})", "Access denied"},
        {R"({"error": ""})", ""},
        {R"({"error": "a", "error": "b"})", "b"},
        {R"({"error": 5})", std::nullopt},
        {R"({"message": "Not Found"})", std::nullopt},
        {R"(["error"])", std::nullopt},
        {R"("error")", std::nullopt},
        {"<html>Bad gateway</html>", std::nullopt},
        {R"({"error": "a"} trailing)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        HttpResponse response{.status = 500, .body = c.body};
        EXPECT_EQ(error_body_message(std::move(response)), c.message) << c.body;
    }
    // A body marked as partly received gives nothing, even though its text parses.
    HttpResponse cut{.status = 500, .body = R"({"error": "x"})", .body_error = Error("Transferred a partial file")};
    EXPECT_EQ(error_body_message(std::move(cut)), std::nullopt);
}

// The platform's own pattern is preferred, then the "any" pattern. If neither exists, the result
// is empty.
TEST(AssetChoice, PatternByPlatformThenAny) {
    Component both{.id = "c", .label = "C", .type = "files", .assets = {{"mac", "mac-pattern"}, {"any", "any-pattern"}}};
    Component any_only{.id = "c", .label = "C", .type = "files", .assets = {{"any", "(?i)\\.zip$"}}};
    Component windows_only{.id = "c", .label = "C", .type = "files", .assets = {{"windows", "\\.exe$"}}};
    Component none{.id = "c", .label = "C", .type = "files"};
    EXPECT_EQ(asset_pattern(both, "mac"), "mac-pattern");
    EXPECT_EQ(asset_pattern(both, "windows"), "any-pattern");
    EXPECT_EQ(asset_pattern(any_only, "mac"), "(?i)\\.zip$");
    EXPECT_EQ(asset_pattern(windows_only, "mac"), std::nullopt);
    EXPECT_EQ(asset_pattern(windows_only, "windows"), "\\.exe$");
    EXPECT_EQ(asset_pattern(none, "mac"), std::nullopt);
}

// Builds assets whose download address comes from the name, with one shared API address and a size
// of 1.
std::vector<Asset> assets(std::initializer_list<const char*> names) {
    std::vector<Asset> out;
    for (const char* name : names) out.push_back({name, std::string("https://d/") + name, "https://api/x", 1});
    return out;
}

TEST(AssetChoice, FirstNameWithAMatch) {
    struct Case {
        std::vector<Asset> assets;
        const char* pattern;
        std::optional<std::string> chosen;
    };
    // Names are searched in order with an unanchored match, and the first hit wins; "(?i)" makes
    // the match ignore case. An empty pattern matches any name, and a list with no match is still
    // a success, holding nothing.
    const Case cases[] = {
        {assets({"Tool.zip.sig", "Tool-1.2.ZIP"}), R"((?i)\.zip$)", "Tool-1.2.ZIP"},
        {assets({"Tool.zip.sig"}), R"((?i)\.zip$)", std::nullopt},
        {assets({"a-mac.dmg", "b-mac.dmg"}), "mac", "a-mac.dmg"},  // unanchored, first in order
        {assets({"xmac.dmg", "mac.dmg"}), "^mac", "mac.dmg"},
        {assets({"Tool-arm64.pkg", "Tool-universal.pkg"}), R"(universal\.pkg$)", "Tool-universal.pkg"},
        {assets({"Ünïcode.zip"}), R"(^Ü.*\.zip$)", "Ünïcode.zip"},
        {assets({}), ".*", std::nullopt},
        {assets({"anything"}), "", "anything"},
    };
    for (const auto& c : cases) {
        auto found = find_asset(c.assets, c.pattern);
        ASSERT_TRUE(found) << c.pattern;
        // The outer result always succeeds here. An empty inner value means no asset matched.
        EXPECT_EQ(*found ? std::optional((*found)->name) : std::nullopt, c.chosen) << c.pattern;
    }
}

TEST(AssetChoice, BadPatternNamesItAndTheEnginesError) {
    // The regular expression engine rejects each of these patterns. The failure names the pattern
    // and carries exactly one cause from the engine, whose text is not empty.
    for (const char* pattern : {"[", "(?<name", "a{2,1}", "(unclosed"}) {
        auto found = find_asset(assets({"a"}), pattern);
        ASSERT_FALSE(found) << pattern;
        EXPECT_EQ(found.error().message(), std::string("Bad asset pattern in catalog: ") + pattern);
        ASSERT_EQ(found.error().causes().size(), 1u);
        EXPECT_FALSE(found.error().causes()[0].empty());
    }
}

}  // namespace
}  // namespace corvane
