// The launcher's own sign-in and account commands, through corvane-invoke, against the real
// server: the sign-in confirmed on the page, the account file, the account, a request approved
// on the page, and the sign-out. No test double anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures/fixtures.h"
#include "server/server_process.h"
#include "server/web/mailed_sign_in.h"
#include "server/web/web_browser.h"
#include "kit/temp_folder.h"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kit::Browser;

class LauncherAgainstServer : public ::testing::Test {
protected:
    LauncherAgainstServer() {
        const fs::path database = folder_.path() / "account.db";
        // The server program writes the admin account straight into the database file before the
        // server starts on it.
        const auto added = fixtures::run_program(server::kit::server_program(),
                                                 {"user", "add", "admin@corvane.example", "--admin", "--database",
                                                  database.string()});
        EXPECT_EQ(added.status, 0) << added.err;
        // The server gets the same database, the mail folder the tests read sign-in links from,
        // and the catalog from the source tree; it runs in the temp folder.
        server_ = std::make_unique<server::kit::ServerProcess>(
            std::vector<std::string>{"--database", database.string(), "--mail-dir", (folder_.path() / "mail").string(),
                                     "--catalog", std::string(CORVANE_SOURCE_DIR) + "/catalog/catalog.json"},
            folder_.path());
        fs::create_directories(data_folder());
        fs::create_directories(folder_.path() / "sysroot");  // no /usr/bin/open: no browser opens
        // catalogUrl is null, and accountUrl points the launcher at this server.
        fixtures::write_file(data_folder() / "settings.json",
                             json({{"catalogUrl", nullptr}, {"accountUrl", server_->url()}}).dump(2));
    }

    fs::path home() const { return folder_.path() / "home"; }
    // The launcher's data folder under the fake HOME, where settings.json and account.json live.
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }

    // The command's answer, or its failure text as JSON with `status` 1.
    fixtures::ProgramRun run(const std::string& command, const std::optional<json>& args = std::nullopt) {
        std::vector<std::string> arguments{command};
        if (args) arguments.push_back(args->dump());
        // HOME and CORVANE_SYSTEM_ROOT keep the launcher inside the temp folder. When args are
        // given, they are dumped into one JSON argument after the command name.
        return fixtures::run_program(std::string(CORVANE_BUILD_DIR) + "/tools/invoke/corvane-invoke", arguments,
                                     {{"HOME", home().string()},
                                      {"CORVANE_SYSTEM_ROOT", (folder_.path() / "sysroot").string()},
                                      {"CORVANE_STANDINS_QUIET", "1"}});
    }

    json invoke(const std::string& command, const std::optional<json>& args = std::nullopt) {
        const auto done = run(command, args);
        EXPECT_EQ(done.status, 0) << command << ": " << done.out << done.err;
        // Parsing without exceptions turns output that is not JSON into a discarded value, which
        // fails the caller's comparison instead of throwing.
        return json::parse(done.out, nullptr, false);
    }

    // A person signs in on the pages by the mailed link (the newest mail to them).
    void sign_in(Browser& browser, const std::string& email, const std::string& page) {
        // page is where the sign-in returns to, such as the device page or /admin.
        kit::sign_in_by_mail(browser, folder_.path() / "mail", email, page);
    }

    corvane::kit::TempFolder folder_;
    std::unique_ptr<server::kit::ServerProcess> server_;
};

TEST_F(LauncherAgainstServer, SignInAccountRequestAndSignOut) {
    EXPECT_EQ(invoke("account_status"), json({{"signedIn", false}}));

    const json start = invoke("sign_in_start");
    ASSERT_TRUE(start.is_object());
    // 5 is the polling interval in the start answer. The verify URL must be this server's device
    // page, carrying the user code.
    EXPECT_EQ(start["interval"], 5);
    const std::string verify = start["verifyUrl"];
    ASSERT_TRUE(verify.starts_with(server_->url() + "/device?code=")) << verify;
    EXPECT_EQ(invoke("sign_in_poll", json{{"deviceCode", start["deviceCode"]}}), json({{"status", "pending"}}));

    Browser person(server_->url());
    // Only the path part of verifyUrl is used, because the browser is already bound to the
    // server's origin.
    sign_in(person, "ada@example.com", verify.substr(server_->url().size()));
    auto confirm = person.get(verify.substr(server_->url().size()));
    ASSERT_NE(confirm->body.find("Allow Corvane on Mac to sign in as ada@example.com?"), std::string::npos);
    // The allow answer goes unchecked here; the poll below shows whether it took.
    person.post("/device", {{"csrf", Browser::field(confirm->body, "csrf")},
                            {"code", start["userCode"]},
                            {"decision", "allow"}});

    // The poll's answer carries no token; the token goes only into account.json.
    EXPECT_EQ(invoke("sign_in_poll", json{{"deviceCode", start["deviceCode"]}}),
              json({{"status", "ok"}, {"email", "ada@example.com"}}));
    struct stat info {};
    ASSERT_EQ(::stat((data_folder() / "account.json").c_str(), &info), 0);
    // account.json holds the token, so its mode must be 0600, open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const json account = json::parse(fixtures::read_file(data_folder() / "account.json"));
    const std::string token = account["token"];
    EXPECT_EQ(account["email"], "ada@example.com");
    // Polling again yields no second token: the command fails with the server's words.
    const auto again = run("sign_in_poll", json{{"deviceCode", start["deviceCode"]}});
    EXPECT_EQ(again.status, 1);
    // The failing command prints the server's message as a JSON string on stdout.
    EXPECT_EQ(json::parse(again.out, nullptr, false), "This sign-in was completed already; start a new one");

    const json me = invoke("account_status");
    EXPECT_EQ(me["signedIn"], true);
    EXPECT_EQ(me["email"], "ada@example.com");
    EXPECT_EQ(me["apps"], json::array());
    // A request for framewise starts pending and shows up under requests in the status.
    EXPECT_EQ(invoke("request_access", json{{"appId", "framewise"}, {"note", nullptr}}), "pending");
    EXPECT_EQ(invoke("account_status")["requests"], json({{"framewise", "pending"}}));

    Browser admin(server_->url());
    sign_in(admin, "admin@corvane.example", "/?next=/admin");
    auto page = admin.get("/admin");
    // Only one request exists, so the first id field on the admin page is this one.
    admin.post("/admin/requests", {{"csrf", Browser::field(page->body, "csrf")},
                                   {"id", Browser::field(page->body, "id")},
                                   {"decision", "approve"}});
    EXPECT_EQ(invoke("account_status")["apps"], json::array({"framewise"}));
    // Once the request is approved, the app is listed, and asking again answers granted.
    EXPECT_EQ(invoke("request_access", json{{"appId", "framewise"}}), "granted");

    EXPECT_EQ(invoke("sign_out"), nullptr);
    // Sign-out nulls the token and email in the file rather than deleting it, and the server
    // refuses the old token as well.
    EXPECT_EQ(json::parse(fixtures::read_file(data_folder() / "account.json")), json({{"token", nullptr}, {"email", nullptr}}));
    const json revoked = server::kit::http({.url = server_->url() + "/api/me", .token = token}).json();
    EXPECT_EQ(revoked["signedIn"], false);
    EXPECT_EQ(invoke("account_status"), json({{"signedIn", false}}));
}

}  // namespace
}  // namespace corvane::server
