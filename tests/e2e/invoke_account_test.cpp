// The sign-in and account commands driven through corvane-invoke, as the page drives them, with
// HOME in a temporary folder and settings.json pointing at a loopback account server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kit::Reply;

// The token the server hands out; invoke checks that no command's output ever contains it.
constexpr const char* kToken = "tok-e2e-7f02c4aa";

// What one corvane-invoke run left behind.
struct Invocation {
    int status = -1;  // exit status; -1 when it could not start
    std::string out;  // without the final line feed
    std::string err;
};

class InvokeAccount : public ::testing::Test {
protected:
    InvokeAccount() {
        fs::create_directories(home());
        fs::create_directories(root_ / "sysroot");  // no /usr/bin/open: the browser cannot open
        // Every test starts pointed at the loopback server; AnUnreachableServer rewrites the
        // settings afterwards.
        point_at(server_.base_url());
    }

    fs::path home() const { return root_ / "home"; }
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }

    void point_at(const std::string& address) {
        fs::create_directories(data_folder());
        // catalogUrl is written as null; the file is overwritten on every call.
        std::ofstream(data_folder() / "settings.json") << json({{"catalogUrl", nullptr}, {"accountUrl", address}}).dump(2);
    }

    // Runs corvane-invoke without a shell, given a minute at most.
    Invocation invoke(const std::string& command, std::optional<std::string> args = std::nullopt) {
        // The command comes first, then at most one argument holding its JSON arguments.
        std::vector<std::string> arguments{command};
        if (args) arguments.push_back(*args);
        const auto run = fixtures::run_program(std::string(CORVANE_BUILD_DIR) + "/tools/invoke/corvane-invoke", arguments,
                                               {{"HOME", home().string()},
                                                {"CORVANE_SYSTEM_ROOT", (root_ / "sysroot").string()},
                                                {"CORVANE_STANDINS_QUIET", "1"}});
        Invocation result{run.status, run.out, run.err};
        // Only one trailing line feed is dropped, so outputs can be compared with JSON text
        // exactly.
        if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
        // The token goes to the account server and nowhere else: not to the page, not to a log.
        EXPECT_EQ(result.out.find(kToken), std::string::npos) << command;
        EXPECT_EQ(result.err.find(kToken), std::string::npos) << command;
        return result;
    }

    mode_t account_mode() const {
        struct stat info {};
        // 0 when account.json is missing, so a missing file fails any 0600 expectation.
        if (::stat((data_folder() / "account.json").c_str(), &info) != 0) return 0;
        // Keeps the permission bits plus setuid, setgid and sticky, dropping the file type bits.
        return info.st_mode & 07777;
    }

    kit::TempFolder root_;
    kit::TestServer server_;
};

TEST_F(InvokeAccount, SignInUseAndSignOut) {
    server_.on("POST", "/api/device/start",
               Reply::json({{"user_code", "ABCD-EFGH"},
                            {"device_code", "dev-9"},
                            {"verify_url", "https://corvane.example/device?code=ABCD-EFGH"},
                            {"interval", 2}}));
    // The replies come in order: the first poll gets pending, the second gets the token.
    server_.on("POST", "/api/device/poll",
               std::vector<Reply>{Reply::json({{"status", "pending"}}),
                                  Reply::json({{"status", "ok"}, {"token", kToken}, {"email", "ada@corvane.example"}})});
    server_.on("GET", "/api/me",
               Reply::json({{"signedIn", true}, {"email", "ada@corvane.example"}, {"admin", false}, {"all", false},
                            {"apps", {"grader"}}, {"requests", json::object()}}));
    server_.on("POST", "/api/requests", Reply::json({{"status", "requested"}}));
    server_.on("POST", "/api/signout", Reply::json({{"ok", true}}));

    // Before signing in, nothing is asked of the server.
    auto status = invoke("account_status");
    // With no account file the status is answered without asking the server.
    EXPECT_EQ(status.out, R"({"signedIn":false})");
    auto early = invoke("request_access", R"({"appId":"grader"})");
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, R"("Sign in first")");
    // Neither of the two commands reached the server.
    EXPECT_EQ(server_.request_count(), 0u);

    // The browser cannot open here (no /usr/bin/open); the sign-in goes on all the same.
    auto start = invoke("sign_in_start");
    // The browser cannot open, yet the command exits 0 and passes the server's codes on, renamed
    // to camelCase.
    EXPECT_EQ(start.status, 0) << start.err;
    EXPECT_EQ(start.out,
              R"({"userCode":"ABCD-EFGH","deviceCode":"dev-9","verifyUrl":"https://corvane.example/device?code=ABCD-EFGH","interval":2})");

    EXPECT_EQ(invoke("sign_in_poll", R"({"deviceCode":"dev-9"})").out, R"({"status":"pending"})");
    // A pending poll writes no account file.
    EXPECT_FALSE(fs::exists(data_folder() / "account.json"));
    auto confirmed = invoke("sign_in_poll", R"({"deviceCode":"dev-9"})");
    EXPECT_EQ(confirmed.status, 0) << confirmed.err;
    EXPECT_EQ(confirmed.out, R"({"status":"ok","email":"ada@corvane.example"})");
    // The token and email are written with two-space indentation, and the file is readable by its
    // owner only.
    EXPECT_EQ(fixtures::read_file(data_folder() / "account.json"),
              std::string("{\n  \"token\": \"") + kToken + "\",\n  \"email\": \"ada@corvane.example\"\n}");
    EXPECT_EQ(account_mode(), 0600u);

    EXPECT_EQ(invoke("account_status").out,
              R"({"admin":false,"all":false,"apps":["grader"],"email":"ada@corvane.example","requests":{},"signedIn":true})");
    // A null note goes to the server as an empty string, as sent[4] shows below.
    EXPECT_EQ(invoke("request_access", R"({"appId":"grader","note":null})").out, R"("requested")");
    EXPECT_EQ(invoke("sign_out").out, "null");
    // Signing out keeps the file with both fields null instead of deleting it, still at 0600.
    EXPECT_EQ(fixtures::read_file(data_folder() / "account.json"), "{\n  \"token\": null,\n  \"email\": null\n}");
    EXPECT_EQ(account_mode(), 0600u);

    const auto sent = server_.requests();
    // Six requests: start, two polls, me, the access request and sign-out; the two commands before
    // sign-in sent none.
    ASSERT_EQ(sent.size(), 6u);
    for (const auto& r : sent) {
        // Only the three calls made after sign-in carry the bearer token; start and the polls
        // carry no Authorization header.
        const bool authenticated = r.path == "/api/me" || r.path == "/api/requests" || r.path == "/api/signout";
        EXPECT_EQ(r.header("Authorization"), authenticated ? std::optional(std::string("Bearer ") + kToken) : std::nullopt)
            << r.path;
    }
    // sent[0] is the start call and sent[4] the access request.
    EXPECT_EQ(sent[0].body, R"({"label":"Corvane on Mac"})");
    EXPECT_EQ(sent[4].body, R"({"app_id":"grader","note":""})");
}

TEST_F(InvokeAccount, AnUnreachableServer) {
    kit::ClosedPort closed;
    // ClosedPort gives an address nothing listens on, written here with a trailing slash.
    point_at(closed.base_url() + "/");
    std::ofstream(data_folder() / "account.json") << json({{"token", kToken}, {"email", "ada@corvane.example"}}).dump();

    auto status = invoke("account_status");
    // The status still exits 0 and reports the saved email, marked offline and carrying the error.
    EXPECT_EQ(status.status, 0);
    const auto answer = json::parse(status.out);
    EXPECT_EQ(answer["signedIn"], true);
    EXPECT_EQ(answer["offline"], true);
    EXPECT_EQ(answer["email"], "ada@corvane.example");
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Couldn't reach the Corvane account server: "))
        << status.out;

    auto start = invoke("sign_in_start");
    // Starting a sign-in needs the server, so it exits 1 with the error as a JSON string.
    EXPECT_EQ(start.status, 1);
    EXPECT_TRUE(start.out.starts_with(R"("Couldn't reach the Corvane account server: )")) << start.out;

    auto signed_out = invoke("sign_out");
    // Signing out succeeds without the server and clears the local file as before.
    EXPECT_EQ(signed_out.status, 0);
    EXPECT_EQ(signed_out.out, "null");
    EXPECT_EQ(fixtures::read_file(data_folder() / "account.json"), "{\n  \"token\": null,\n  \"email\": null\n}");
    EXPECT_EQ(account_mode(), 0600u);
}

}  // namespace
}  // namespace corvane
