// Release lookups against the loopback relay: the requests sent, the status table through the
// relay, tag prefixes, and bodies that are huge, cut or not JSON.
#include <gtest/gtest.h>

#include "github/api_base.h"
#include "github/release_lookup.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

using kit::ReleaseSpec;
using kit::Reply;
using namespace std::chrono_literals;

// Each test gets a fresh test server set as the API base and one client built against it; the
// lookups are called directly with that client.
class ReleaseLookupTest : public ::testing::Test {
protected:
    // The API base is set before the client is made; the client sits in an optional that is filled
    // only once http_client has succeeded, because ASSERT_TRUE returns from SetUp otherwise.
    void SetUp() override {
        set_api_base(server.relay_url());
        auto made = http_client();
        ASSERT_TRUE(made);
        client.emplace(std::move(*made));
    }
    // Clears the process-wide API base so later tests don't reach this server.
    void TearDown() override { set_api_base(""); }

    // Expects list_releases to fail and returns its error text; an unexpected success returns an
    // empty string, so the caller's comparison fails too. No token is sent.
    std::string list_error(std::string_view repo = "owner/name") {
        auto releases = list_releases(*client, repo, std::nullopt);
        EXPECT_FALSE(releases);
        return releases ? "" : error_text(releases.error());
    }

    kit::TestServer server;
    std::optional<HttpClient> client;
};

TEST_F(ReleaseLookupTest, ListRequestCarriesTheHeadersAndTheToken) {
    // One draft, one release and one pre-release, in that listing order.
    server.set_releases("owner/name", {{.tag = "v2.0.0", .draft = true}, {.tag = "v1.9.0"}, {.tag = "v1.8.0", .prerelease = true}});
    auto releases = list_releases(*client, "owner/name", "secret-token");
    ASSERT_TRUE(releases) << error_text(releases.error());
    ASSERT_EQ(releases->size(), 2u);  // the draft is left out, the pre-release stays
    EXPECT_EQ((*releases)[0].tag_name, "v1.9.0");
    EXPECT_EQ((*releases)[1].tag_name, "v1.8.0");

    auto sent = server.last_request();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "GET");
    // The repository goes under /gh/repos on the relay, with per_page=100.
    EXPECT_EQ(sent->target, "/gh/repos/owner/name/releases?per_page=100");
    EXPECT_EQ(sent->header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(sent->header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(sent->header("User-Agent"), "Corvane/0.20.3");
}

// Without a token there is no Authorization header at all, not an empty one.
TEST_F(ReleaseLookupTest, NoTokenNoAuthorization) {
    server.set_releases("owner/name", {{.tag = "v1.0.0"}});
    ASSERT_TRUE(list_releases(*client, "owner/name", std::nullopt));
    EXPECT_FALSE(server.last_request()->has_header("Authorization"));
}

// A repository with REPLACE- anywhere, in the owner or the name, is refused by both lookups before
// any request is sent.
TEST_F(ReleaseLookupTest, PlaceholderRepositorySendsNothing) {
    for (const char* repo : {"owner/REPLACE-me", "REPLACE-owner/x", "a/bREPLACE-"}) {
        EXPECT_EQ(list_error(repo), "This app's GitHub repo hasn't been set in the catalog yet");
        auto latest = latest_release(*client, AppEntry{.id = "x"}, repo, std::nullopt);
        ASSERT_FALSE(latest);
        EXPECT_EQ(latest.error().message(), "This app's GitHub repo hasn't been set in the catalog yet");
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// Through the relay, 404 reads Not published yet whatever its message; a message body on 401, 403
// or 500 is returned as is, even empty; 502 and 429 get the relay's generic text; 204 gets
// GitHub's generic text with the repository appended.
TEST_F(ReleaseLookupTest, RelayStatusesOverTheWire) {
    struct Case {
        Reply reply;
        const char* text;
    };
    const Case cases[] = {
        {Reply::error(404, "Access denied"), "Not published yet"},
        {Reply::error(403, "Access denied"), "Access denied"},
        {Reply::text("<html>bad gateway</html>", 502, "text/html"), "Corvane returned an error (502)"},
        {Reply::error(500, ""), ""},
        {Reply::empty(204), "GitHub returned an error (204) for owner/name"},
        {Reply::error(401, "Sign in again"), "Sign in again"},
        {Reply::empty(429), "Corvane returned an error (429)"},
    };
    // Each case replaces the reply on the listing path before the lookup runs again.
    for (const auto& c : cases) {
        server.on("GET", "/gh/repos/owner/name/releases", c.reply);
        EXPECT_EQ(list_error(), c.text) << c.reply.status;
    }
}

// A closed port under the relay address gives the relay reach text followed by libcurl's cause,
// which must not be empty.
TEST_F(ReleaseLookupTest, ClosedPortIsCouldntReachCorvane) {
    kit::ClosedPort closed;
    set_api_base(closed.base_url() + "/gh");
    const std::string text = list_error();
    EXPECT_TRUE(text.starts_with("Couldn't reach Corvane: ")) << text;
    EXPECT_GT(text.size(), std::string("Couldn't reach Corvane: ").size());
}

TEST_F(ReleaseLookupTest, PublicInterfaceUnreachableIsCouldntReachGitHub) {
    // The public address through a proxy that refuses: nothing leaves the loopback interface.
    kit::ClosedPort closed;
    // An empty API base means the public GitHub address.
    set_api_base("");
    // Both proxy variables point at a closed port, so the connection fails without leaving the
    // loopback interface.
    kit::ScopedEnv proxy("https_proxy", closed.base_url());
    kit::ScopedEnv all_proxy("ALL_PROXY", closed.base_url());
    // The exemption list is cleared in both spellings so no proxy bypass applies to the public
    // host.
    kit::ScopedEnv no_proxy("no_proxy", std::nullopt);
    kit::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    const std::string text = list_error();
    EXPECT_TRUE(text.starts_with("Couldn't reach GitHub: ")) << text;
}

TEST_F(ReleaseLookupTest, BodiesThatAreNotAListing) {
    struct Case {
        Reply reply;
        const char* starts_with;
    };
    // Non-JSON, an element missing tag_name, an object instead of an array, data after the array,
    // 100,000 nested brackets, and 10 MiB of generated data, plain and chunked, are decode errors;
    // bodies cut short are read errors.
    const Case cases[] = {
        {Reply::json_text("<html>not json</html>"), "error decoding response body: "},
        {Reply::json_text(R"([{"tag_name": "v1"}, {"name": "no tag"}])"), "error decoding response body: missing field `tag_name`"},
        {Reply::json_text(R"({"message": "an object"})"), "error decoding response body: invalid type: map"},
        {Reply::json_text(R"([{"tag_name": "v1"}] [])"), "error decoding response body: "},
        {Reply::json_text(std::string(100'000, '[')), "error decoding response body: "},
        {Reply::generated(10 << 20), "error decoding response body: "},
        {Reply::generated(10 << 20).chunked(64 << 10), "error decoding response body: "},
        {Reply::json_text(R"([{"tag_name": "v1.0.0", "assets": []}, {"tag_name": "v0.9.0"}])").cut_after_bytes(20),
         "error reading response body: "},
        {Reply::json_text(R"([{"tag_name": "v1.0.0"}])").chunked(8).cut_after_bytes(12), "error reading response body: "},
    };
    for (const auto& c : cases) {
        server.on("GET", "/gh/repos/owner/name/releases", c.reply);
        const std::string text = list_error();
        EXPECT_TRUE(text.starts_with(c.starts_with)) << text.substr(0, 200);
        EXPECT_GT(text.size(), std::string_view(c.starts_with).size()) << "the cause is kept";
    }
}

TEST_F(ReleaseLookupTest, EmptyCutAndOversizedListingsSayWhatIsWrong) {
    const struct {
        Reply reply;
        std::string error;
    } cases[] = {
        {Reply::json_text(""), "error decoding response body: unexpected end of input at line 1 column 0"},
        {Reply::json_text("[{\"tag_name\": \"v1.0.0\",\n"),
         "error decoding response body: unexpected end of input at line 2 column 0"},
        // Far more than any listing: refused as it arrives rather than held in memory.
        {Reply::generated((64u << 20) + 1).chunked(1 << 20),
         "error reading response body: the answer is larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        server.on("GET", "/gh/repos/owner/name/releases", c.reply);
        EXPECT_EQ(list_error(), c.error);
    }
}

// With a prefix the listing is used, not /releases/latest.
TEST_F(ReleaseLookupTest, TagPrefixTakesTheFirstPrefixedVersion) {
    // Passed over in order: the draft, a version with letters, an empty version and another
    // prefix; tool-1.9.0 is the first match and is taken even though tool-1.8.0 follows it.
    server.set_releases("owner/name", {{.tag = "tool-3.0.0", .draft = true},
                                       {.tag = "tool-2.0.0-beta"},
                                       {.tag = "tool-"},
                                       {.tag = "other-5.0.0"},
                                       {.tag = "tool-1.9.0"},
                                       {.tag = "tool-1.8.0"}});
    AppEntry entry{.id = "tool", .tag_prefix = "tool-"};
    auto latest = latest_release(*client, entry, "owner/name", std::nullopt);
    ASSERT_TRUE(latest) << error_text(latest.error());
    EXPECT_EQ(latest->release.tag_name, "tool-1.9.0");
    // The version is the tag with the prefix removed.
    EXPECT_EQ(latest->version, "1.9.0");
    EXPECT_EQ(server.last_request()->target, "/gh/repos/owner/name/releases?per_page=100");

    entry.tag_prefix = "tool-x";
    auto missing = latest_release(*client, entry, "owner/name", std::nullopt);
    ASSERT_FALSE(missing);
    // With no match, the error names the prefix followed by an ellipsis.
    EXPECT_EQ(error_text(missing.error()), "Not published yet (tool-x\u2026)");
}

TEST_F(ReleaseLookupTest, EmptyTagPrefixWantsDigitsAndDotsOnly) {
    // v2.0.0 and 2.0-rc fail the digits-and-dots rule; 1..2 passes because only the characters are
    // checked, not where the dots sit, and it comes before 1.0.0 in the listing.
    server.set_releases("owner/name", {{.tag = "v2.0.0"}, {.tag = "2.0-rc"}, {.tag = "1..2"}, {.tag = "1.0.0"}});
    auto latest = latest_release(*client, AppEntry{.id = "t", .tag_prefix = ""}, "owner/name", std::nullopt);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->release.tag_name, "1..2");
    EXPECT_EQ(latest->version, "1..2");
}

// A failing listing keeps its own error: 404 reads Not published yet, without the prefix.
TEST_F(ReleaseLookupTest, TagPrefixKeepsTheListingsError) {
    server.on("GET", "/gh/repos/owner/name/releases", Reply::error(404, "nope"));
    auto latest = latest_release(*client, AppEntry{.id = "t", .tag_prefix = "t-"}, "owner/name", std::nullopt);
    ASSERT_FALSE(latest);
    EXPECT_EQ(error_text(latest.error()), "Not published yet");
}

TEST_F(ReleaseLookupTest, LatestWithoutPrefixCleansTheTag) {
    // Without a prefix /releases/latest is asked for; the tag " V1.2 " is trimmed and loses its
    // leading V, giving version 1.2.
    server.on("GET", "/gh/repos/owner/name/releases/latest",
              Reply::json_text(R"({"tag_name": " V1.2 ", "draft": true, "assets": [
                  {"name": "a.zip", "browser_download_url": "https://d/a.zip", "url": "https://api/a", "size": 5}]})"));
    auto latest = latest_release(*client, AppEntry{.id = "t"}, "owner/name", "tok");
    ASSERT_TRUE(latest) << error_text(latest.error());
    EXPECT_EQ(latest->version, "1.2");
    EXPECT_TRUE(latest->release.draft);  // not looked at
    ASSERT_EQ(latest->release.assets.size(), 1u);
    // Asset fields decode, size included.
    EXPECT_EQ(latest->release.assets[0].size, 5u);
    auto sent = server.last_request();
    EXPECT_EQ(sent->target, "/gh/repos/owner/name/releases/latest");
    EXPECT_EQ(sent->header("Authorization"), "Bearer tok");
}

TEST_F(ReleaseLookupTest, LatestFromTheServersShapes) {
    // The kit server's release shapes decode with their assets; the pre-release is listed first,
    // and the latest answered is v1.4.1.
    server.set_releases("owner/name", {{.tag = "v2.0.0-rc.1", .prerelease = true}, {.tag = "v1.4.1", .assets = {{.name = "T.dmg", .size = 9}}}});
    auto latest = latest_release(*client, AppEntry{.id = "t"}, "owner/name", std::nullopt);
    ASSERT_TRUE(latest) << error_text(latest.error());
    EXPECT_EQ(latest->version, "1.4.1");
    ASSERT_EQ(latest->release.assets.size(), 1u);
    EXPECT_EQ(latest->release.assets[0].name, "T.dmg");
    EXPECT_EQ(latest->release.assets[0].size, 9u);
}

// Percent escapes are neither decoded nor escaped again; the result is discarded because only the
// request target matters.
TEST_F(ReleaseLookupTest, RepositoryGoesIntoThePathVerbatim) {
    (void)latest_release(*client, AppEntry{.id = "t"}, "own%20er/na%2Fme", std::nullopt);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.last_request()->target, "/gh/repos/own%20er/na%2Fme/releases/latest");
}

TEST_F(ReleaseLookupTest, RedirectToAnotherHostDropsTheToken) {
    kit::TestServer other;
    other.set_releases("owner/name", {{.tag = "v1.0.0"}});
    // The redirect points at the same listing on another host; the client follows it, and the
    // token reaches only the first host.
    server.on("GET", "/gh/repos/owner/name/releases",
              Reply::redirect("http://localhost:" + std::to_string(other.port()) + "/gh/repos/owner/name/releases?per_page=100"));
    auto releases = list_releases(*client, "owner/name", "secret-token");
    ASSERT_TRUE(releases) << error_text(releases.error());
    EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer secret-token");
    ASSERT_TRUE(other.last_request());
    EXPECT_FALSE(other.last_request()->has_header("Authorization"));
}

}  // namespace
}  // namespace corvane
