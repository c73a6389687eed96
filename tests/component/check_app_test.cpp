// check_app against the loopback relay, on a simulated macOS layout: the latest release and its
// assets, updates, lookups that fail inside the answer, the three failures that reject the call,
// and the early answers that send nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "github/api_base.h"
#include "github/version.h"
#include "install/check_app.h"
#include "support/json_file.h"
#include "kit/simulated_mac.h"
#include "kit/test_server.h"
#include "unit/mock_command_runner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::AssetSpec;
using kit::Reply;
using ::testing::StrictMock;

// Repository of every entry built by tool(); publish() registers releases under it, and the
// expected request targets carry it after /gh/repos/.
constexpr const char* kRepo = "corvane/tool";

// The label serves as both id and label. Each assets entry maps a platform key such as "mac",
// "windows" or "any" to a regex that is tried against the names of the release's assets.
Component component(std::string label, PlatformMap assets, std::string type = "installer") {
    return {.id = label, .label = label, .type = std::move(type), .assets = std::move(assets)};
}

// The entry has a repo and no platforms, requirements or tag prefix, so by default a check reaches
// the server; tests change fields on the copy before checking.
AppEntry tool(std::vector<Component> components = {}) {
    return {.id = "tool", .name = "Tool", .stage = "edit", .kind = "installable", .repo = kRepo,
            .components = std::move(components)};
}

class CheckApp : public ::testing::Test, protected kit::SimulatedMac {
protected:
    void SetUp() override {
        // Points the account at the test server; after a check the API base is the server's relay
        // URL, and every target begins with /gh/.
        write_data_file("settings.json", nlohmann::json{{"accountUrl", server.base_url() + "/"}}.dump());
        // This token comes back as "Bearer user-token" in the Authorization header;
        // WithoutATokenNoCredentialIsSent deletes this file to send none.
        write_data_file("account.json", R"({"token": "user-token", "email": "a@corvane.example"})");
    }
    // A check leaves the API base set to the relay URL, so it is cleared here to keep one test's
    // server out of the next.
    void TearDown() override { set_api_base(""); }

    // Written by a rename, as the launcher writes it: the checks below share one summary, as
    // the checks of a window do, and it sees a new file by its new inode.
    void install(const std::string& id, const std::string& version) {
        // Each call replaces the whole registry with this one app; tests delete installed.json to
        // model a removal.
        ASSERT_TRUE(write_json_file(data_folder(), "installed",
                                    nlohmann::json{{"apps", {{id, {{"version", version}, {"installedAt", 1}}}}}}.dump()));
    }
    void publish(std::vector<kit::ReleaseSpec> releases) { server.set_releases(kRepo, releases); }

    // A rejected call becomes a test failure with its error text, and a default AppStatus comes
    // back so the comparisons that follow still run.
    AppStatus check(const AppEntry& entry) {
        auto status = check_app(entry, installed, runner);
        EXPECT_TRUE(status) << error_text(status.error());
        return status ? *status : AppStatus{};
    }

    // Child processes would only run for bundles and receipts, which these cases do not have.
    StrictMock<MockCommandRunner> runner;
    // One summary serves every check in a test, so a later check must notice registry changes made
    // after an earlier one.
    InstalledSummary installed;
    kit::TestServer server;
};

TEST_F(CheckApp, LatestReleaseUpdateAndMissingAssets) {
    install("tool", "1.2");
    publish({{.tag = "v1.3.0",
              .body = "Faster titles.",
              .prerelease = false,
              .assets = {{.name = "Tool-1.3.0-mac.dmg", .size = 10}, {.name = "Tool-1.3.0-win.exe", .size = 10}}}});
    const AppEntry entry = tool({component("App", {{"mac", "(?i)-mac\\.dmg$"}, {"windows", "\\.exe$"}}),
                                 component("Titles", {{"any", "\\.zip$"}}, "files"),
                                 component("Windows only", {{"windows", "\\.msi$"}}),
                                 component("No assets", {})});
    EXPECT_EQ(check(entry), (AppStatus{.available = true,
                                       .installed = true,
                                       .installed_version = "1.2",
                                       .managed = true,
                                       .latest_version = "1.3.0",
                                       .release_notes = "Faster titles.",
                                       .published_at = "2025-03-14T09:26:53Z",
                                       .update_available = true,
                                       .missing_assets = {"Titles"}}));

    // One request, to the relay, with the user's token.
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/gh/repos/corvane/tool/releases/latest");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer user-token");
    EXPECT_EQ(sent[0].header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(current_api_base(), server.relay_url());
}

// "1.2" against "v1.2.0" compares equal, so there is no update. "1.10.0" is newer than "1.2.0" as
// a version even though it sorts lower as text. "unknown" and no install give no update. The
// capitalized "Mac" also yields none, just as the windows-only case does.
TEST_F(CheckApp, UpdateAvailableComparesVersionsNotTexts) {
    const struct {
        std::optional<std::string> installed;  // none: not installed
        std::vector<std::string> platforms;
        std::string tag;
        bool update;
    } cases[] = {
        {"1.2", {}, "v1.2.0", false},
        {"1.2.0", {"mac", "windows"}, "1.10.0", true},
        {"2.0.0", {}, "1.9.9", false},
        {"unknown", {}, "9.9.9", false},
        {std::nullopt, {}, "9.9.9", false},
        {"1.0", {"windows"}, "2.0", false},  // not for this computer
        {"1.0", {"Mac"}, "2.0", false},
    };
    for (const auto& c : cases) {
        if (c.installed)
            install("tool", *c.installed);
        else
            fs::remove(data_folder() / "installed.json");
        publish({{.tag = c.tag}});
        AppEntry entry = tool();
        entry.platforms = c.platforms;
        const AppStatus status = check(entry);
        EXPECT_EQ(status.update_available, c.update) << c.tag << " over " << c.installed.value_or("nothing");
        // latest_version is filled whether or not an update is offered; as in the first test,
        // "v1.3.0" cleans to "1.3.0".
        EXPECT_EQ(status.latest_version, clean_version(c.tag));
    }
}

// The checks of one window share a summary of the registry; an install or removal between two
// of them is seen by the second.
TEST_F(CheckApp, EachCheckSeesTheRegistryAsItIsNow) {
    // Steps: 1.0 gives an update. 2.0 against 2.0.0 compares equal, so none. After the removal
    // nothing is installed and there is no update. 1.5 gives an update again.
    publish({{.tag = "v2.0.0"}});
    const struct {
        std::optional<std::string> installed;  // none: removed
        bool update;
    } steps[] = {{"1.0", true}, {"2.0", false}, {std::nullopt, false}, {"1.5", true}};
    for (const auto& step : steps) {
        if (step.installed)
            install("tool", *step.installed);
        else
            fs::remove(data_folder() / "installed.json");
        const AppStatus status = check(tool());
        EXPECT_EQ(status.installed_version, step.installed);
        EXPECT_EQ(status.update_available, step.update) << step.installed.value_or("removed");
    }
}

// The entry is limited to windows, so it is not available on this mac. The "any" .dmg pattern,
// which no asset matches, is then not reported missing, yet latest_version is still filled.
TEST_F(CheckApp, ANotAvailableEntryHasNoMissingAssets) {
    publish({{.tag = "2.0"}});
    AppEntry entry = tool({component("App", {{"any", "\\.dmg$"}})});
    entry.platforms = {"windows"};
    const AppStatus status = check(entry);
    EXPECT_FALSE(status.available);
    EXPECT_TRUE(status.missing_assets.empty());
    EXPECT_EQ(status.latest_version, "2.0");
}

// With a prefix the release list is fetched instead of the latest release. The draft 3.0.0 and the
// 2.0.0-beta are passed over, and 1.9.0 wins over 1.8.0, which is listed after it.
TEST_F(CheckApp, TagPrefixPicksTheFirstMatchingRelease) {
    publish({{.tag = "tool-3.0.0", .draft = true},
             {.tag = "tool-2.0.0-beta"},
             {.tag = "tool-1.9.0", .body = "Nine"},
             {.tag = "tool-1.8.0"}});
    AppEntry entry = tool();
    entry.tag_prefix = "tool-";
    const AppStatus status = check(entry);
    EXPECT_EQ(status.latest_version, "1.9.0");
    EXPECT_EQ(status.release_notes, "Nine");
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_EQ(server.last_request()->target, "/gh/repos/corvane/tool/releases?per_page=100");
}

// The scripts build on one another: route replies replace earlier ones. The closed-port case comes
// last because it rewrites settings.json, which would redirect every case after it. The first case
// runs before anything is published.
TEST_F(CheckApp, AFailedLookupIsPartOfTheAnswer) {
    install("tool", "1.0");
    kit::ClosedPort closed;
    const struct {
        std::function<void()> script;
        std::string error;
    } cases[] = {
        {[] {}, "Not published yet"},  // no release at all
        {[&] { server.on("GET", "/gh/repos/corvane/tool/releases/latest", Reply::error(403, "Access denied")); },
         "Access denied"},
        {[&] { server.on("GET", "/gh/repos/corvane/tool/releases/latest", Reply::text("Bad gateway", 502)); },
         "Corvane returned an error (502)"},
        {[&] { server.on("GET", "/gh/repos/corvane/tool/releases/latest", Reply::json_text("{\"tag_name\": 1}")); },
         "error decoding response body: "},
        {[&] { write_data_file("settings.json", nlohmann::json{{"accountUrl", closed.base_url()}}.dump()); },
         "Couldn't reach Corvane: "},
    };
    for (const auto& c : cases) {
        c.script();
        // Each failure lands in status.error instead of rejecting the call. The App component's
        // unmatched mac pattern is not reported missing, because no release was read.
        const AppStatus status = check(tool({component("App", {{"mac", "\\.dmg$"}})}));
        ASSERT_TRUE(status.error) << c.error;
        EXPECT_TRUE(status.error->starts_with(c.error)) << *status.error;
        // The detection stands; the release keys stay empty.
        EXPECT_EQ(status, (AppStatus{.available = true, .installed = true, .installed_version = "1.0",
                                     .managed = true, .error = status.error}));
    }
}

// Without account.json the request is still sent, only with no Authorization header.
TEST_F(CheckApp, WithoutATokenNoCredentialIsSent) {
    fs::remove(data_folder() / "account.json");
    publish({{.tag = "1.0.0"}});
    check(tool());
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.last_request()->has_header("Authorization"));
}

// A repo holding the placeholder is answered as an error inside the status, and nothing is sent.
TEST_F(CheckApp, AnUnplacedRepositoryIsReportedWithoutARequest) {
    AppEntry entry = tool();
    entry.repo = "corvane/REPLACE-me";
    EXPECT_EQ(check(entry).error, "This app's GitHub repo hasn't been set in the catalog yet");
    EXPECT_EQ(server.request_count(), 0u);
}

// A web entry answers only available and requires_missing, not the 1.0 install. Its "[" pattern is
// never compiled, although the same pattern rejects the call in ABadAssetPatternFailsTheWholeCall.
// Of the three requirements, only the first two are reported missing on this layout.
TEST_F(CheckApp, EarlyAnswersSendNothing) {
    install("tool", "1.0");
    publish({{.tag = "2.0.0"}});
    AppEntry web = tool({component("App", {{"mac", "["}})});
    web.kind = "web";
    web.requires_ = {"DaVinci Resolve", "Blender", "Fusion"};
    EXPECT_EQ(check(web), (AppStatus{.available = true, .requires_missing = {"DaVinci Resolve", "Blender"}}));

    AppEntry development = tool();
    // A development entry limited to linux answers an all-default status, not even available.
    development.status = "development";
    development.platforms = {"linux"};
    EXPECT_EQ(check(development), AppStatus{});

    AppEntry unpublished = tool();
    // With no repo the detection is answered with no release keys and no error.
    unpublished.repo.reset();
    EXPECT_EQ(check(unpublished), (AppStatus{.available = true, .installed = true, .installed_version = "1.0",
                                             .managed = true}));
    // None of the three early answers sent a request.
    EXPECT_EQ(server.request_count(), 0u);
}

// check_app is called directly because check() would turn the expected rejection into a failure.
// The valid Good pattern does not save the call; the error quotes the bad pattern "[" first.
TEST_F(CheckApp, ABadAssetPatternFailsTheWholeCall) {
    publish({{.tag = "1.0.0", .assets = {{.name = "Tool.dmg"}}}});
    auto status = check_app(tool({component("Good", {{"mac", "\\.dmg$"}}), component("Bad", {{"any", "["}})}), installed, runner);
    ASSERT_FALSE(status);
    const std::string text = error_text(status.error());
    EXPECT_TRUE(text.starts_with("Bad asset pattern in catalog: [: ")) << text;
}

// The command form takes the entry as JSON and answers JSON text. Keys keep this order and null
// values are still written. releaseNotes is null because the release has no body, and "A" is
// missing because no zip is published.
TEST_F(CheckApp, TheCommandAnswersAllElevenKeysInOrder) {
    publish({{.tag = "v1.0.0", .assets = {{.name = "Tool.dmg"}}}});
    const nlohmann::json entry = {{"id", "tool"},     {"name", "Tool"},   {"stage", "edit"},
                                  {"kind", "installable"}, {"repo", kRepo}, {"requires", {"Blender"}},
                                  {"components", {{{"id", "a"}, {"label", "A"}, {"type", "files"}, {"assets", {{"any", "\\.zip$"}}}}}}};
    std::optional<CommandAnswer> answer;
    CommandCall call{.name = "check_app", .args = {{"entry", entry}}, .resolve = {}};
    answer = check_app(call, installed);
    ASSERT_TRUE(answer && *answer) << answer->error();
    EXPECT_EQ((*answer)->text,
              R"({"available":true,"installed":false,"installedVersion":null,"managed":false,"needsReinstall":false,)"
              R"("latestVersion":"1.0.0","releaseNotes":null,"publishedAt":"2025-03-14T09:26:53Z",)"
              R"("updateAvailable":false,"missingAssets":["A"],"requiresMissing":["Blender"],"error":null})");

    // An entry without "kind" rejects the call, and the message names both the argument and the
    // field.
    CommandCall bad{.name = "check_app", .args = {{"entry", {{"id", "tool"}, {"name", "Tool"}, {"stage", "edit"}}}}};
    auto refused = check_app(bad, installed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `entry` for command `check_app`: missing field `kind`");

    // "(?<" is rejected through the command form with the same message prefix as a direct call.
    CommandCall pattern{.name = "check_app",
                        .args = {{"entry", {{"id", "t"}, {"name", "T"}, {"stage", "s"}, {"kind", "x"}, {"repo", kRepo},
                                            {"components", {{{"id", "a"}, {"label", "A"}, {"type", "files"}, {"assets", {{"mac", "(?<"}}}}}}}}}};
    auto rejected = check_app(pattern, installed);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("Bad asset pattern in catalog: (?<: ")) << rejected.error();
}

}  // namespace
}  // namespace corvane
