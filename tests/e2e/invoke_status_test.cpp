// check_app and find_places through corvane-invoke, with HOME and the system root in temporary
// folders and the loopback relay playing the account server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "kit/invoke.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class InvokeStatus : public ::testing::Test {
protected:
    // The settings point the account at the test server and hold a token. The empty system root
    // means no application exists unless a test creates it.
    void SetUp() override {
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / "settings.json") << nlohmann::json{{"accountUrl", server.base_url()}}.dump();
        std::ofstream(data_folder() / "account.json") << R"({"token": "t0ken", "email": null})";
        fs::create_directories(system_root());
    }

    fs::path home() const { return folder.path() / "home"; }
    fs::path system_root() const { return folder.path() / "root"; }
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }

    // CORVANE_SYSTEM_ROOT makes the app lookups search under the temporary root instead of the
    // real one.
    kit::Invocation invoke(const std::string& command, const nlohmann::json& args) {
        return kit::invoke_command(home(), command, args.dump(),
                                       {{"CORVANE_SYSTEM_ROOT", system_root().string()}});
    }

    // The entry has one installer component whose assets match only ".dmg" names for mac, and it
    // requires one other application by name.
    static nlohmann::json entry() {
        return {{"id", "scriptline"},
                {"name", "Scriptline"},
                {"stage", "write"},
                {"kind", "installable"},
                {"repo", "corvane/scriptline"},
                {"requires", {"DaVinci Resolve"}},
                {"components",
                 {{{"id", "app"}, {"label", "App"}, {"type", "installer"}, {"assets", {{"mac", "\\.dmg$"}}},
                   {"appName", "Scriptline.app"}}}}};
    }

    kit::TempFolder folder;
    kit::TestServer server;
};

TEST_F(InvokeStatus, CheckAppReadsTheRegistryAndTheRelay) {
    std::ofstream(data_folder() / "installed.json")
        << R"({"apps": {"scriptline": {"version": "1.0.0", "components": {}, "installedAt": null}}})";
    server.set_releases("corvane/scriptline", {{.tag = "v1.1.0", .body = "Notes", .assets = {{.name = "S.zip"}}}});

    auto result = invoke("check_app", {{"entry", entry()}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // The whole answer is compared as text, so key order is fixed. The release has only S.zip, so
    // the component "App" is listed as missing. The record makes it installed and managed at
    // 1.0.0, below the published 1.1.0.
    EXPECT_EQ(result.out,
              R"({"available":true,"installed":true,"installedVersion":"1.0.0","managed":true,"needsReinstall":false,)"
              R"("latestVersion":"1.1.0","releaseNotes":"Notes","publishedAt":"2025-03-14T09:26:53Z",)"
              R"("updateAvailable":true,"missingAssets":["App"],"requiresMissing":["DaVinci Resolve"],"error":null})");
    // Exactly one request reaches the relay per check, and it carries the account token as a
    // bearer token.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer t0ken");
}

TEST_F(InvokeStatus, ABundleWhoseVersionCannotBeAskedForIsPassedOver) {
    // The system root has no plutil: the bundle's version cannot be read, so it does not count.
    fs::create_directories(system_root() / "Applications/Corvane/Scriptline.app");
    fs::create_directories(system_root() / "Applications/DaVinci Resolve/DaVinci Resolve.app");
    auto result = invoke("check_app", {{"entry", entry()}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const auto status = nlohmann::json::parse(result.out);
    EXPECT_EQ(status["installed"], false);
    // The required application's folder is enough for requiresMissing to be empty. "Not published
    // yet" follows because this test gives the server no releases.
    EXPECT_EQ(status["requiresMissing"], nlohmann::json::array());
    EXPECT_EQ(status["error"], "Not published yet");
}

TEST_F(InvokeStatus, FindPlacesListsTheApplication) {
    const fs::path bundle = system_root() / "Applications/Corvane/Scriptline.app";
    fs::create_directories(bundle);
    auto result = invoke("find_places", {{"entry", entry()}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // ordered_json keeps label, path and reveal in that order, so the text comparison holds.
    EXPECT_EQ(result.out, nlohmann::json::array({nlohmann::ordered_json{{"label", "Scriptline"},
                                                                       {"path", bundle.string()},
                                                                       {"reveal", true}}})
                              .dump());

    // /etc is not among the places listed for this entry, so open_place exits with 1 and a JSON
    // string message.
    auto refused = invoke("open_place", {{"entry", entry()}, {"path", "/etc"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "\"That folder isn't part of this app\"");
}

}  // namespace
}  // namespace corvane
