// Accounts managed from the command line, seen by the running server.
#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "server/server_process.h"

namespace corvane::server::kit {
namespace {

TEST(UserCommands, AddGrantListAndTheServerSeesThem) {
    fixtures::TempDir folder;
    std::string database = (folder / "account.db").string();
    // Every command gets the same --database appended, so each one reads and writes the one file.
    auto user = [&](std::vector<std::string> words) {
        words.insert(words.end(), {"--database", database});
        return fixtures::run_program(server_program(), words);
    };

    // The address comes back in lower case.
    auto added = user({"user", "add", "Boss@Example.com", "--admin"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added boss@example.com admin\n");
    // Adding an existing address counts as an update, and flags add up: admin from the first add
    // is kept beside all.
    EXPECT_EQ(user({"user", "add", "boss@example.com", "--all"}).out, "Updated boss@example.com admin all\n");
    EXPECT_EQ(user({"user", "add", "ada@example.com"}).status, 0);
    // App ids come from the built-in catalog when no --catalog is given.
    auto granted = user({"user", "grant", "ada@example.com", "framewise"});
    EXPECT_EQ(granted.status, 0) << granted.err;
    EXPECT_EQ(granted.out, "Granted framewise to ada@example.com\n");
    // Each line shows the address, then admin, all or the granted apps.
    EXPECT_EQ(user({"user", "list"}).out,
              "ada@example.com  apps: framewise\n"
              "boss@example.com  admin  all\n");

    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    std::vector<Case> refused = {
        {{"user", "grant", "ada@example.com", "no-such-app"}, "No app has the id no-such-app"},
        {{"user", "add", "not-an-address"}, "not-an-address is not an e-mail address"},
        {{"user", "add"}, "Use: user add EMAIL"},
        {{"user", "remove", "ada@example.com"}, "Use: user add EMAIL"},
        {{"user", "list", "--admin"}, "--admin and --all go with user add"},
    };
    for (const auto& c : refused) {
        // Labels any failure with the subcommand word, such as grant or add.
        SCOPED_TRACE(c.words[1]);
        auto run = user(c.words);
        // Each refused command must exit with status 1 and name the problem on standard error.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }

    // A server started on the file the commands wrote.
    ServerProcess server({"--database", database});
    auto started = post_json(server.url() + "/api/device/start", {{"label", "Corvane on Mac"}});
    ASSERT_EQ(started.status, 200) << server.log();
    // Without --public-url, the device page is on the server's own address, with the user code as
    // its query.
    EXPECT_EQ(started.json()["verify_url"], server.url() + "/device?code=" + started.json()["user_code"].get<std::string>());
    // Before anyone approves the device, polling reports pending.
    EXPECT_EQ(post_json(server.url() + "/api/device/poll", {{"device_code", started.json()["device_code"]}}).json(),
              nlohmann::json({{"status", "pending"}}));
}

TEST(UserCommands, PublicUrlNamesTheDevicePage) {
    // The public address replaces the server's own address in the device link.
    ServerProcess server({"--public-url", "https://accounts.corvane.example"});
    auto started = post_json(server.url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    EXPECT_EQ(started["verify_url"],
              "https://accounts.corvane.example/device?code=" + started["user_code"].get<std::string>());
}

}  // namespace
}  // namespace corvane::server::kit
