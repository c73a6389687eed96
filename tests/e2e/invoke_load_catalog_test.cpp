// load_catalog through corvane-invoke with HOME in a temporary folder: the built-in catalog when
// the relay cannot be reached, and the remote catalog, saved and then served from the saved copy.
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

// Each test gets its own temporary folder; the command runs with its "home" subfolder as HOME, so
// the settings it reads and any catalog-cache.json it writes stay inside that folder.
class InvokeLoadCatalog : public ::testing::Test {
protected:
    fs::path home() const { return root.path() / "home"; }
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }
    // The data folder is created first because an ofstream cannot create missing directories.
    // settings.json then holds only accountUrl, the address load_catalog fetches the remote
    // catalog from.
    void set_account_url(const std::string& url) {
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / "settings.json") << nlohmann::json{{"accountUrl", url}}.dump();
    }
    // A failing exit status is recorded but the test goes on. Parsing with exceptions off turns
    // bad output into a discarded value, which the callers' is_object check or field comparisons
    // then fail on.
    nlohmann::json load() {
        auto result = kit::invoke_command(home(), "load_catalog");
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    kit::TempFolder root;
};

TEST_F(InvokeLoadCatalog, UnreachableRelayGivesTheBuiltInCatalog) {
    // The port is on the loopback address and nothing is expected to answer there; the warning
    // checked below must name the same port number.
    kit::ClosedPort closed;
    set_account_url(closed.base_url());
    const nlohmann::json answer = load();
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["source"], "bundled");
    // These counts, 5 stages and 17 apps, describe the built-in catalog and must change whenever
    // that catalog changes.
    EXPECT_EQ(answer["catalog"]["stages"].size(), 5u);
    EXPECT_EQ(answer["catalog"]["apps"].size(), 17u);
    // The warning wraps the connection error between a fixed opening and a fixed closing sentence.
    // The closing sentence is the same even though no saved list exists here.
    const std::string warning = answer["warning"];
    EXPECT_TRUE(warning.starts_with("Couldn't refresh the app list (Failed to connect to 127.0.0.1 port " +
                                    std::to_string(closed.port())))
        << warning;
    EXPECT_TRUE(warning.ends_with("). Showing the last saved list.")) << warning;
    // Falling back to the built-in catalog writes no cache, so a later run cannot answer with
    // source "cache" from this one.
    EXPECT_FALSE(fs::exists(data_folder() / "catalog-cache.json"));
}

TEST_F(InvokeLoadCatalog, EmptyHomeAndTheDefaultAccountServer) {
    // The default addresses, reached through a proxy that refuses: nothing leaves the loopback
    // interface, not even a name lookup.
    fs::create_directories(home());
    // The proxy variables are set in both spellings and point at a closed loopback port. The
    // no_proxy variables are emptied, so the request to the default account server goes to that
    // proxy and fails there.
    kit::ClosedPort proxy;
    const std::map<std::string, std::optional<std::string>> env = {{"https_proxy", proxy.base_url()},
                                                                   {"HTTPS_PROXY", proxy.base_url()},
                                                                   {"ALL_PROXY", proxy.base_url()},
                                                                   {"no_proxy", ""},
                                                                   {"NO_PROXY", ""}};
    auto result = kit::invoke_command(home(), "load_catalog", std::nullopt, env);
    ASSERT_EQ(result.status, 0) << result.err;
    // The raw text is checked so that key order is pinned: catalog comes first, and inside it
    // schema and then suite. A parsed comparison would not show this order.
    EXPECT_TRUE(result.out.starts_with(R"({"catalog":{"schema":1,"suite":{)")) << result.out.substr(0, 80);
    const nlohmann::json answer = nlohmann::json::parse(result.out);
    EXPECT_EQ(answer["source"], "bundled");
    EXPECT_EQ(answer["catalog"]["apps"].size(), 17u);
    const std::string warning = answer["warning"];
    // Unlike the first test, this one also pins the " after " that follows the port and the
    // connect-failure reason at the end of the warning.
    EXPECT_TRUE(warning.starts_with("Couldn't refresh the app list (Failed to connect to 127.0.0.1 port " +
                                    std::to_string(proxy.port()) + " after "))
        << warning;
    EXPECT_TRUE(warning.ends_with(": Couldn't connect to server). Showing the last saved list.")) << warning;
}

TEST_F(InvokeLoadCatalog, RemoteThenSavedCopy) {
    kit::TestServer server;
    // The server holds a catalog file with one app and a release tagged lut-amber-v1.0.0. The
    // remote answer is expected to hold two apps, the second with id pack-lut-amber taken from
    // that release.
    server.set_file("Corvane/corvane", "main", "catalog/catalog.json",
                    R"({"schema": 1, "stages": [{"id": "post", "label": "Post"}],
                        "apps": [{"id": "grade", "name": "Grade", "stage": "post", "kind": "web"}]})");
    server.set_releases("Corvane/corvane", {{.tag = "lut-amber-v1.0.0", .name = "Amber"}});
    set_account_url(server.base_url());

    const nlohmann::json remote = load();
    EXPECT_EQ(remote["source"], "remote");
    EXPECT_EQ(remote["warning"], nullptr);
    ASSERT_EQ(remote["catalog"]["apps"].size(), 2u);
    EXPECT_EQ(remote["catalog"]["apps"][1]["id"], "pack-lut-amber");
    // A successful remote fetch saves catalog-cache.json, and the second load below depends on
    // that copy.
    ASSERT_TRUE(fs::exists(data_folder() / "catalog-cache.json"));

    // Once the server is stopped, the refresh fails, so the answer must be the saved copy,
    // identical to the remote catalog, with source "cache" and a warning.
    server.stop();
    const nlohmann::json cached = load();
    EXPECT_EQ(cached["source"], "cache");
    EXPECT_EQ(cached["catalog"], remote["catalog"]);
    EXPECT_TRUE(cached["warning"].get<std::string>().starts_with("Couldn't refresh the app list (")) << cached["warning"];
}

}  // namespace
}  // namespace corvane
