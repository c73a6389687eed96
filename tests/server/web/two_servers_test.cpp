// Two server programs on one PostgreSQL database serve one user base: a device sign-in started
// on one is confirmed on the other's pages and polled on the first, its token works on both,
// and a sign-out on either ends it for both.
#include <gtest/gtest.h>

#include "server/server_process.h"
#include "server/storage/store_backends.h"
#include "server/web/mailed_sign_in.h"
#include "server/web/web_browser.h"
#include "kit/temp_folder.h"

namespace corvane::server {
namespace {

using nlohmann::json;
using server::kit::http;
using server::kit::post_json;
using server::kit::ServerProcess;
using kit::Browser;

TEST(TwoServers, OnOnePostgreSqlDatabaseShareSignIns) {
    if (!kit::postgresql_address())
        GTEST_SKIP() << "CORVANE_TEST_POSTGRESQL is not set: scripts/test starts a PostgreSQL cluster and sets it";
    kit::TestDatabase database("postgresql");
    corvane::kit::TempFolder mail;
    ServerProcess first({"--database", database.location()});
    ServerProcess second({"--database", database.location(), "--mail-dir", mail.path().string()});

    const json started = post_json(first.url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    ASSERT_TRUE(started.contains("device_code")) << started;
    const json poll_body = {{"device_code", started["device_code"]}};
    EXPECT_EQ(post_json(second.url() + "/api/device/poll", poll_body).json()["status"], "pending");

    const std::string page = "/device?code=" + started["user_code"].get<std::string>();
    Browser person(second.url());
    kit::sign_in_by_mail(person, mail.path(), "ada@example.com", page);
    auto confirm = person.get(page);
    ASSERT_TRUE(confirm);
    ASSERT_NE(confirm->body.find("Allow Corvane on Mac to sign in as ada@example.com?"), std::string::npos)
        << confirm->body;
    auto allowed = person.post("/device", {{"csrf", Browser::field(confirm->body, "csrf")},
                                           {"code", started["user_code"]},
                                           {"decision", "allow"}});
    ASSERT_TRUE(allowed);
    EXPECT_LT(allowed->status, 400) << allowed->body;

    const auto polled = post_json(first.url() + "/api/device/poll", poll_body);
    ASSERT_EQ(polled.json()["status"], "ok") << polled.body;
    EXPECT_EQ(polled.json()["email"], "ada@example.com");
    // The token is handed out once, whichever server is asked next.
    EXPECT_EQ(post_json(second.url() + "/api/device/poll", poll_body).status, 400);

    const std::string token = polled.json()["token"];
    for (const ServerProcess* server : {&first, &second}) {
        const json me = http({.url = server->url() + "/api/me", .token = token}).json();
        EXPECT_EQ(me["signedIn"], true) << server->url() << ": " << me;
        EXPECT_EQ(me["email"], "ada@example.com");
    }

    EXPECT_EQ(http({.method = "POST", .url = second.url() + "/api/signout", .token = token}).status, 200);
    for (const ServerProcess* server : {&first, &second})
        EXPECT_EQ(http({.url = server->url() + "/api/me", .token = token}).json()["signedIn"], false) << server->url();
}

}  // namespace
}  // namespace corvane::server
