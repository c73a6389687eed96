// check_suite_update and install_suite_update against the loopback relay: which release counts
// as the launcher's, what the page is told, and what the update downloads, installs and keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "github/api_base.h"
#include "install/installed.h"
#include "install/suite_update.h"
#include "kit/recording_app.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::Reply;
using kit::ReleaseSpec;

// Fixture that points the launcher at a temporary home folder and the loopback server. Members are
// built in declaration order: home must exist before home_env and tmp_env read its path. The
// server must be listening before SetUp writes its address. On teardown they go in reverse, so
// both variables are restored before the folder is removed.
class SuiteUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME now names the temporary folder, so this Application Support path is inside it and
        // the launcher reads these settings rather than the user's own.
        const fs::path data = home.path() / "Library/Application Support/com.corvane.launcher";
        fs::create_directories(data);
        // accountUrl sends every lookup to this test's server. The expected request targets below
        // show that release listings go to its /gh/ paths.
        std::ofstream(data / "settings.json") << nlohmann::json{{"accountUrl", server.base_url()}}.dump();
        // The token here is the one the listing request must carry as "Bearer user-token".
        std::ofstream(data / "account.json") << R"({"token": "user-token"})";
    }
    void TearDown() override { set_api_base(""); }

    // The command's answer as the page receives it.
    std::string check() {
        // The call carries the recording app, so anything the command emits is captured. A failure
        // comes back as "rejected: " plus the error text, so answers and errors compare as one
        // string.
        CommandCall call{.name = "check_suite_update", .app = &app};
        auto answer = check_suite_update(call);
        // A successful answer is the JSON text the page gets; "null" means there is no update.
        return answer ? answer->text : "rejected: " + answer.error();
    }

    kit::TempFolder home;
    // Held for the fixture's whole life, so every launcher path built from HOME lands under the
    // temporary folder.
    kit::ScopedEnv home_env{"HOME", home.path().string()};
    // The update keeps its temporary folder; keep it inside the test's own.
    kit::ScopedEnv tmp_env{"TMPDIR", home.path().string()};
    kit::TestServer server;
    // Records the restarts and progress events the commands send, for the install tests to count.
    kit::RecordingApp app;
};

TEST_F(SuiteUpdateTest, CheckAnswersTheNewestLauncherRelease) {
    struct Case {
        const char* name;
        std::vector<ReleaseSpec> releases;
        std::string answer;
    } cases[] = {
        {"a pack release first, then the launcher's",
         {{.tag = "lut-amber-v1.0.0"}, {.tag = "v0.21.0", .body = "Faster installs"}, {.tag = "v0.22.0", .draft = true}},
         R"({"version":"0.21.0","notes":"Faster installs"})"},
        {"drafts are passed over", {{.tag = "v0.22.0", .draft = true}, {.tag = "v0.20.3"}}, "null"},
        {"the same version is no update", {{.tag = "v0.20.3", .body = "Same"}}, "null"},
        {"an older version neither", {{.tag = "v0.19.9"}}, "null"},
        {"two-part tag, no notes", {{.tag = "v0.21"}}, R"({"version":"0.21","notes":null})"},
        {"pre-release of the next version", {{.tag = "v0.21.0-beta.1", .prerelease = true}},
         R"({"version":"0.21.0-beta.1","notes":null})"},
        {"tags that are not the launcher's", {{.tag = "V0.30.0"}, {.tag = "version-2"}, {.tag = "v.2"}, {.tag = "v"}},
         "rejected: No launcher release published yet"},
        {"no releases", {}, "rejected: No launcher release published yet"},
    };
    // One server serves all cases, and each set_releases replaces the previous listing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_releases("Corvane/corvane", c.releases);
        EXPECT_EQ(check(), c.answer);
    }
    // After the loop this is the last case's request. It shows that one page of up to 100 releases
    // is asked for, with the account token.
    const auto request = server.last_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/gh/repos/Corvane/corvane/releases?per_page=100");
    EXPECT_EQ(request->header("Authorization"), "Bearer user-token");
}

// 100 pack releases fill the single page of 100, so the launcher release in 101st place is never
// fetched and the check reports none.
TEST_F(SuiteUpdateTest, CheckBeyondTheFirstHundredFindsNothing) {
    std::vector<ReleaseSpec> releases;
    for (int i = 0; i < 100; ++i) releases.push_back({.tag = "lut-x-v1.0." + std::to_string(i)});
    releases.push_back({.tag = "v0.21.0"});
    server.set_releases("Corvane/corvane", releases);
    EXPECT_EQ(check(), "rejected: No launcher release published yet");
}

TEST_F(SuiteUpdateTest, CheckPassesOnTheLookupFailure) {
    // The service's own error message reaches the page unchanged, after "rejected: ".
    server.on("GET", "/gh/repos/Corvane/corvane/releases", Reply::error(401, "Sign in to Corvane to continue"));
    EXPECT_EQ(check(), "rejected: Sign in to Corvane to continue");
    kit::ClosedPort closed;
    const fs::path settings = home.path() / "Library/Application Support/com.corvane.launcher/settings.json";
    // Rewriting settings.json makes the next check use a port that refuses connections. The error
    // then starts with a fixed prefix, followed by transport detail that varies.
    std::ofstream(settings) << nlohmann::json{{"accountUrl", closed.base_url()}}.dump();
    EXPECT_TRUE(check().starts_with("rejected: Couldn't reach Corvane: ")) << check();
}

// The install tests keep the real system runner but swap the installer for a stub. The stub
// records each call and then either fails with the given text or reports the app installed.
class InstallSuiteUpdateTest : public SuiteUpdateTest {
protected:
    struct Call {
        Component component;
        fs::path download;
        fs::path work;
    };
    // With error set, every install attempt fails with exactly that text after being recorded.
    // Otherwise it succeeds at /Applications/Corvane.app.
    InstallTools tools(std::optional<std::string> error = std::nullopt) {
        return {system_runner(), [this, error](const Component& c, const fs::path& d, const fs::path& w,
                                               FileChanges&) -> Result<InstalledComponent> {
                    calls.push_back({c, d, w});
                    if (error) return fail(*error);
                    return InstalledComponent{{}, "/Applications/Corvane.app"};
                }};
    }
    // Collected across calls; tests that loop over cases clear it per case.
    std::vector<Call> calls;
};

TEST_F(InstallSuiteUpdateTest, InstallsTheNewestLauncherReleaseAndRestarts) {
    // v0.20.3 matches the running version, yet it is still installed. The install takes the newest
    // launcher release without comparing versions. Of its two assets, only the DMG matches the mac
    // pattern, and it matches case-insensitively (".DMG").
    server.set_releases("Corvane/corvane",
                        {{.tag = "fusion-kit-v2.0.0"},
                         {.tag = "v0.20.3",
                          .assets = {{.name = "Corvane-setup.exe", .content = "exe"},
                                     {.name = "Corvane-0.20.3.DMG", .size = 600 * 1024}}}});
    auto done = install_suite_update(app, tools());
    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(app.restarts(), 1);

    ASSERT_EQ(calls.size(), 1u);
    const Component& component = calls[0].component;
    EXPECT_EQ(component.id, "launcher");
    EXPECT_EQ(component.label, "Corvane");
    EXPECT_EQ(component.type, "installer");
    EXPECT_EQ(component.app_name, "Corvane.app");
    // Each platform selects its file by regex: a .dmg on mac, a name ending in setup.exe on
    // Windows, both case-insensitive.
    EXPECT_EQ(component.assets, (PlatformMap{{"mac", "(?i)\\.dmg$"}, {"windows", "(?i)setup\\.exe$"}}));
    EXPECT_EQ(calls[0].download.filename(), "Corvane-0.20.3.DMG");
    // The download sits inside the work folder. The work folder sits directly in TMPDIR, which the
    // fixture set to the temporary home.
    EXPECT_EQ(calls[0].download.parent_path(), calls[0].work);
    EXPECT_EQ(calls[0].work.parent_path(), home.path());
    EXPECT_TRUE(calls[0].work.filename().string().starts_with("corvane-update-"));
    // 600 KiB = 614,400 bytes, still on disk after the update.
    EXPECT_EQ(fs::file_size(calls[0].download), 600u * 1024) << "the image stays after the update";

    const auto progress = app.progress();
    ASSERT_EQ(progress.size(), 3u);
    // Every report belongs to the download phase with bytes received. The stub installer sends
    // none, and no report carries zero received.
    for (const auto& p : progress) {
        EXPECT_EQ(p["appId"], "launcher");
        EXPECT_EQ(p["phase"], "download");
        EXPECT_EQ(p["label"], "Corvane");
        EXPECT_NE(p["received"], 0) << "no phase reports of its own";
    }
    // Neither the in-memory record nor installed.json gains the launcher.
    EXPECT_TRUE(read_installed().apps.empty()) << "the launcher is never recorded";
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/com.corvane.launcher/installed.json"));
}

// In each case the running launcher is not restarted. The error text and the number of installer
// calls show how far the update got.
TEST_F(InstallSuiteUpdateTest, FailuresLeaveTheRunningLauncherAlone) {
    struct Case {
        const char* name;
        std::vector<ReleaseSpec> releases;
        std::optional<std::string> install_error;
        std::string error;
        bool installed;
    } cases[] = {
        {"only a Windows setup program", {{.tag = "v0.21.0", .assets = {{.name = "Corvane-setup.exe", .content = "x"}}}},
         std::nullopt, "The latest launcher release has no file for this computer", false},
        {"no launcher release", {{.tag = "lut-x-v1"}}, std::nullopt, "No launcher release published yet", false},
        {"the install fails", {{.tag = "v0.21.0", .assets = {{.name = "Corvane.dmg", .content = "img"}}}},
         "Install cancelled — the admin password prompt was closed",
         "Install cancelled — the admin password prompt was closed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // calls is shared by the fixture, so it is emptied before each case.
        calls.clear();
        server.set_releases("Corvane/corvane", c.releases);
        auto done = install_suite_update(app, tools(c.install_error));
        ASSERT_FALSE(done);
        EXPECT_EQ(error_text(done.error()), c.error);
        // Only a failing installer is reached. A missing mac file or a missing launcher release
        // stops before any install.
        EXPECT_EQ(calls.size(), c.installed ? 1u : 0u);
    }
    EXPECT_EQ(app.restarts(), 0);
}

TEST_F(InstallSuiteUpdateTest, DownloadFailureIsTheAnswer) {
    server.set_releases("Corvane/corvane", {{.tag = "v0.21.0", .assets = {{.name = "Corvane.dmg", .size = 10}}}});
    // The download goes through the asset's REST address, so a 404 there makes the whole update
    // fail.
    server.on("GET",
              kit::TestServer::asset_path("Corvane/corvane", kit::asset_id("Corvane/corvane", "v0.21.0", "Corvane.dmg")),
              Reply::empty(404));
    auto done = install_suite_update(app, tools());
    ASSERT_FALSE(done);
    // The error names the file and the HTTP status, and nothing is installed or restarted.
    EXPECT_EQ(error_text(done.error()), "Download of Corvane.dmg failed (404)");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(app.restarts(), 0);
}

}  // namespace
}  // namespace corvane
