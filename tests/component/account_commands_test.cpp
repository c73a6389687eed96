// The sign-in and account commands against a loopback account server: what they send, what they
// answer, and what they leave in account.json.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account_request.h"
#include "account/save_account.h"
#include "catalog/account.h"
#include "catalog/app_data_folder.h"
#include "catalog/settings.h"
#include "shell/dispatcher.h"
#include "kit/file_size_limit.h"
#include "support/json_file.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using kit::Reply;
using kit::TestServer;

// The token these tests sign in with; they search failure texts, other hosts' requests and bodies
// for it to show where it must never appear.
constexpr const char* kToken = "tok-3c1d9e55-secret";

// Opener that records every target it is asked to open, under a mutex because commands run on pool
// threads, and can be told to fail the way a launcher that exits with status 1 does.
class RecordingOpener final : public Opener {
public:
    Status open(const std::string& target) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(target);
        // The target is recorded before failing, so tests can count attempts whether or not the
        // open worked.
        if (fails_) return fail("Launcher /usr/bin/open -- " + target + " failed with exit status: 1");
        return {};
    }
    Status reveal(const std::filesystem::path&) override { return {}; }

    // Set it before a command is dispatched; the flag is read on the command's thread outside the
    // mutex.
    void set_fails(bool fails) { fails_ = fails; }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fails_ = false;
};

// The application handle the commands receive: opens go to the recording opener, emitted events
// are dropped, and any restart fails the test.
class TestApp final : public AppHandle {
public:
    Opener& opener() override { return opener_; }
    void emit(std::string_view, const JsonText&) override {}
    void restart() override { ADD_FAILURE() << "an account command restarted the launcher"; }
    RecordingOpener opener_;
};

// One command's outcome: the answer as JSON, or the failure text.
struct Outcome {
    // True when the command resolved; `value` then holds its answer parsed as JSON, else `failure`
    // holds the rejection text, or stays empty when no answer came in time.
    bool resolved = false;
    json value;
    std::string failure;
};

// A plain TCP peer that writes `bytes` to each connection and hangs up (a server that speaks no
// HTTP, or any answer byte for byte), keeping what it received as it came over the wire.
class RawPeer {
public:
    // The address is zeroed, so sin_port is 0 and the kernel picks a free loopback port, which
    // getsockname reads back into port_.
    explicit RawPeer(std::string bytes) : bytes_(std::move(bytes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failure throws, so no test ever runs against a peer that is not listening.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("garbage server: cannot listen");
        port_ = ntohs(address.sin_port);
        // Started last, once fd_ and port_ are set, since serve() reads both.
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        // serve() checks this flag between its 50 ms polls, so the join waits at most about that
        // long plus any connection in hand.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // For each connection: wait up to 2 s for request bytes, keep what a single recv of at most
    // 4096 bytes returns, then write the fixed bytes whatever arrived and hang up.
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            // A timeout or an interrupted poll just loops, which is what lets the stop flag be
            // seen.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            char request[4096];
            pollfd readable{peer, POLLIN, 0};
            // A client that sends nothing within 2 s still gets the bytes, just later.
            if (::poll(&readable, 1, 2000) > 0) {
                const ssize_t n = ::recv(peer, request, sizeof request, 0);
                std::lock_guard lock(mutex_);
                if (n > 0) received_.append(request, static_cast<std::size_t>(n));
            }
            (void)::send(peer, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
            ::close(peer);
        }
    }
    std::string bytes_;
    mutable std::mutex mutex_;
    // Guarded by mutex_: written on the serving thread, read by received() on the test's thread.
    std::string received_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each test gets its own HOME in a fresh temporary folder, so settings.json and account.json are
// written there and never in the real home.
class AccountCommands : public ::testing::Test {
protected:
    // home_ is declared before home_env_, so the folder exists when HOME is pointed at it; then
    // the settings file is written with this test's server address.
    AccountCommands() : home_env_("HOME", home_.path().string()) { point_at(server_.base_url()); }

    // The account server the commands talk to, as the user would set it.
    void point_at(const std::string& address) {
        Settings settings;
        settings.account_url = address;
        // An ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_TRUE(save_settings_file(settings));
    }

    // Dispatches one command and waits for its resolve callback, turning the answer into an
    // Outcome.
    Outcome run(const std::string& name, json args = json::object()) {
        // Shared, so the callback can still set the value after run() has given up and returned.
        auto answered = std::make_shared<std::promise<CommandAnswer>>();
        CommandCall call;
        call.name = name;
        call.args = std::move(args);
        // A raw pointer for the command; the resolve lambda's copy of app_ is what keeps the
        // handle alive.
        call.app = app_.get();
        // The task may outlive a test that gave up on it; it keeps the application alive.
        call.resolve = [answered, app = app_](CommandAnswer answer) { answered->set_value(std::move(answer)); };
        auto future = answered->get_future();
        dispatch_(std::move(call));
        Outcome out;
        // Generous: five-megabyte answers under the sanitizers on a loaded machine take a while.
        if (future.wait_for(240s) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return out;
        }
        // The answer holds the command's JSON text on success and its failure text otherwise.
        auto answer = future.get();
        if (answer) {
            out.resolved = true;
            // json::parse throws when the answer text is not JSON, which fails the test.
            out.value = json::parse(answer->text);
        } else {
            out.failure = answer.error();
        }
        return out;
    }

    std::filesystem::path data_folder() const {
        // The launcher's data folder below the test's HOME, where account.json is written.
        return home_ / "Library/Application Support/com.corvane.launcher";
    }
    std::string account_file() const {
        auto text = read_text_file(data_folder() / "account.json");
        // "<missing>" is never valid JSON file text, so a test expecting real contents fails
        // visibly when no file was written.
        return text ? *text : "<missing>";
    }
    // Writes account.json directly, without any request; a token of nullopt stores a signed-out
    // account.
    void sign_in_as(std::optional<std::string> token, std::optional<std::string> email = "ada@corvane.example") {
        ASSERT_TRUE(save_account(Account{std::move(token), std::move(email)}));
    }
    std::vector<std::string> opened() const { return app_->opener_.opened(); }

    kit::TempFolder home_;
    kit::ScopedEnv home_env_;
    TestServer server_;
    std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
    // Declared last, so destroyed first, while the server, the application and HOME still exist.
    Dispatcher dispatch_;
};

// The exact text of a signed-out account.json; comparing byte for byte pins the writer's two-space
// indent and its key order.
constexpr const char* kSignedOutFile = "{\n  \"token\": null,\n  \"email\": null\n}";

// ----- sign_in_start

TEST_F(AccountCommands, SignInStartPostsTheLabelWithoutTokenAndOpensTheAddress) {
    // Signed in on purpose: even with a stored token, sign_in_start must send no Authorization
    // header.
    sign_in_as(kToken);
    server_.on("POST", "/api/device/start",
               Reply::json({{"user_code", "WXYZ-1234"},
                            {"device_code", "dev-1"},
                            {"verify_url", "https://corvane.example/device"},
                            {"interval", 5}}));

    auto out = run("sign_in_start");

    ASSERT_TRUE(out.resolved) << out.failure;
    // Server names in snake case come back in camel case, with the values unchanged.
    EXPECT_EQ(out.value, json({{"userCode", "WXYZ-1234"},
                               {"deviceCode", "dev-1"},
                               {"verifyUrl", "https://corvane.example/device"},
                               {"interval", 5}}));
    auto sent = server_.last_request();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(sent->body, R"({"label":"Corvane on Mac"})");
    EXPECT_EQ(sent->header("Content-Type"), "application/json");
    // The text product::user_agent() builds from the version this test target is compiled with.
    EXPECT_EQ(sent->header("User-Agent"), "Corvane/0.20.3");
    EXPECT_FALSE(sent->has_header("Authorization"));
    // The browser is asked to open the verify address exactly as the server gave it.
    EXPECT_EQ(opened(), std::vector<std::string>{"https://corvane.example/device"});
}

// The table expects an interval only when the server sends a whole unsigned number; 5.0, 5e0, -0,
// negatives, strings, null, a missing key and a non-object answer all give 3, while the largest
// 64-bit value passes through unchanged.
TEST_F(AccountCommands, SignInStartTakesOnlyAWholeNonNegativeIntervalElseThree) {
    const struct {
        const char* answer;
        std::uint64_t interval;
    } cases[] = {
        {R"({"interval":5})", 5},
        {R"({"interval":0})", 0},
        {R"({"interval":18446744073709551615})", 18446744073709551615ull},
        {R"({"interval":2.5})", 3},
        {R"({"interval":5.0})", 3},
        {R"({"interval":5e0})", 3},
        {R"({"interval":-1})", 3},
        {R"({"interval":-0})", 3},
        {R"({"interval":"5"})", 3},
        {R"({"interval":null})", 3},
        {R"({})", 3},
        {R"([5])", 3},
    };
    for (const auto& c : cases) {
        server_.on("POST", "/api/device/start", Reply::json_text(c.answer));
        auto out = run("sign_in_start");
        ASSERT_TRUE(out.resolved) << c.answer << ": " << out.failure;
        EXPECT_EQ(out.value["interval"], c.interval) << c.answer;
    }
}

TEST_F(AccountCommands, SignInStartTurnsMissingOrNonTextFieldsIntoEmptyTexts) {
    // A number, a null and an array where texts belong, and no interval at all.
    server_.on("POST", "/api/device/start",
               Reply::json({{"user_code", 1234}, {"device_code", nullptr}, {"verify_url", {"x"}}}));
    auto out = run("sign_in_start");
    ASSERT_TRUE(out.resolved) << out.failure;
    // dump() sorts object keys, so the whole answer can be compared as one string; nothing is
    // opened for an empty address.
    EXPECT_EQ(out.value.dump(), R"({"deviceCode":"","interval":3,"userCode":"","verifyUrl":""})");
    EXPECT_TRUE(opened().empty());
}

// A failed open is not the command's failure: the code is still answered, and the attempt is
// counted once.
TEST_F(AccountCommands, SignInStartAnswersEvenWhenTheBrowserCannotOpen) {
    app_->opener_.set_fails(true);
    server_.on("POST", "/api/device/start",
               Reply::json({{"user_code", "C"}, {"device_code", "D"}, {"verify_url", "https://corvane.example/d"}}));
    auto out = run("sign_in_start");
    ASSERT_TRUE(out.resolved) << out.failure;
    EXPECT_EQ(out.value["userCode"], "C");
    EXPECT_EQ(opened().size(), 1u);
}

// Only web addresses with a host are opened, whatever the scheme's case; paths, file addresses,
// option-like text, a scheme without host and empty text are not, though each is still handed back
// in the answer.
TEST_F(AccountCommands, SignInStartOpensOnlyWebAddressesFromTheServer) {
    const struct {
        const char* verify_url;
        bool opened;
    } cases[] = {
        {"https://corvane.example/device", true},
        {"HTTP://corvane.example/device", true},
        {"/Applications/Calculator.app", false},
        {"file:///Users/ada/Downloads/run.command", false},
        {"-a Terminal", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto before = opened().size();
        server_.on("POST", "/api/device/start", Reply::json({{"verify_url", c.verify_url}}));
        auto out = run("sign_in_start");
        ASSERT_TRUE(out.resolved) << out.failure;
        EXPECT_EQ(out.value["verifyUrl"], c.verify_url);
        // opened() accumulates across cases, so each case counts only what it added.
        EXPECT_EQ(opened().size() - before, c.opened ? 1u : 0u) << c.verify_url;
    }
}

// ----- sign_in_poll

TEST_F(AccountCommands, SignInPollStoresTheSignInWhenConfirmed) {
    server_.on("POST", "/api/device/poll",
               Reply::json({{"status", "ok"}, {"token", kToken}, {"email", "ada@corvane.example"}}));

    auto out = run("sign_in_poll", {{"deviceCode", "dev-1"}});

    ASSERT_TRUE(out.resolved) << out.failure;
    EXPECT_EQ(out.value, json({{"status", "ok"}, {"email", "ada@corvane.example"}}));
    auto sent = server_.last_request();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, R"({"device_code":"dev-1"})");
    EXPECT_FALSE(sent->has_header("Authorization"));
    // The stored file, token first and then email, with the writer's indent.
    EXPECT_EQ(account_file(), std::string("{\n  \"token\": \"") + kToken + "\",\n  \"email\": \"ada@corvane.example\"\n}");
    EXPECT_EQ(read_account(), (Account{kToken, "ada@corvane.example"}));
}

// The status is handed on as whatever JSON value the server sent; only exactly "ok" stores a
// sign-in and adds the email, null when absent; a missing status or a non-object answer reads as
// pending; the token is never echoed back.
TEST_F(AccountCommands, SignInPollAnswers) {
    const struct {
        const char* answer;
        const char* expected;
        bool stores;
    } cases[] = {
        {R"({"status":"pending"})", R"({"status":"pending"})", false},
        {R"({"status":"expired","token":"t"})", R"({"status":"expired"})", false},
        {R"({"status":7})", R"({"status":7})", false},
        {R"({"status":{"step":2}})", R"({"status":{"step":2}})", false},
        {R"({"status":"OK","token":"t"})", R"({"status":"OK"})", false},
        {R"({})", R"({"status":"pending"})", false},
        {R"("ok")", R"({"status":"pending"})", false},
        {R"({"status":"ok","token":"t"})", R"({"status":"ok","email":null})", true},
        {R"({"status":"ok","email":"a@b.example"})", R"({"status":"ok","email":"a@b.example"})", true},
    };
    for (const auto& c : cases) {
        // Back to signed out before each case, so `stores` reflects this case alone.
        ASSERT_TRUE(save_account(Account{}));
        server_.on("POST", "/api/device/poll", Reply::json_text(c.answer));
        auto out = run("sign_in_poll", {{"deviceCode", "d"}});
        ASSERT_TRUE(out.resolved) << c.answer << ": " << out.failure;
        EXPECT_EQ(out.value, json::parse(c.expected)) << c.answer;
        // Any file text other than the signed-out one means this case stored something.
        EXPECT_EQ(account_file() != kSignedOutFile, c.stores) << c.answer;
    }
}

// A confirmed sign-in with no token is stored with a null token, and account_status then answers
// signed out without asking the server.
TEST_F(AccountCommands, ConfirmedSignInWithoutTokenReadsAsSignedOut) {
    server_.on("POST", "/api/device/poll", Reply::json({{"status", "ok"}}));
    auto polled = run("sign_in_poll", {{"deviceCode", "d"}});
    ASSERT_TRUE(polled.resolved) << polled.failure;
    EXPECT_EQ(polled.value, json({{"status", "ok"}, {"email", nullptr}}));

    server_.clear_requests();
    auto status = run("account_status");
    ASSERT_TRUE(status.resolved) << status.failure;
    EXPECT_EQ(status.value, json({{"signedIn", false}}));
    EXPECT_EQ(server_.request_count(), 0u);
}

// Argument errors are rejected before any request, with these exact texts naming the key and the
// command.
TEST_F(AccountCommands, SignInPollNeedsADeviceCode) {
    const struct {
        json args;
        const char* failure;
    } cases[] = {
        {json::object(),
         "invalid args `deviceCode` for command `sign_in_poll`: command sign_in_poll missing required key deviceCode"},
        {{{"deviceCode", nullptr}},
         "invalid args `deviceCode` for command `sign_in_poll`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto out = run("sign_in_poll", c.args);
        EXPECT_EQ(out.failure, c.failure);
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AccountCommands, SignInPollFailsWhenTheSignInCannotBeStored) {
    // An existing sign-in, to show that a failed write leaves it in place.
    sign_in_as("old");
    server_.on("POST", "/api/device/poll", Reply::json({{"status", "ok"}, {"token", kToken}}));
    // A full disk: the write cannot fill its temporary file.
    std::optional<kit::FileSizeLimit> full(8);
    auto out = run("sign_in_poll", {{"deviceCode", "d"}});
    // The limit is lifted right after the command, so reading the account back is not affected.
    full.reset();
    EXPECT_FALSE(out.resolved);
    // The failure is the system's own text with its error number.
    EXPECT_EQ(out.failure, "File too large (os error 27)");
    // The old token survives because the new file never replaced it.
    EXPECT_EQ(read_account().token, "old");
}

// ----- account_status

TEST_F(AccountCommands, AccountStatusWithoutTokenMakesNoRequest) {
    // With no stored token, account_status answers signed out by itself.
    auto out = run("account_status");
    ASSERT_TRUE(out.resolved) << out.failure;
    EXPECT_EQ(out.value, json({{"signedIn", false}}));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AccountCommands, AccountStatusHandsOnTheServersAnswer) {
    sign_in_as(kToken);
    const json me = {{"signedIn", true},     {"email", "ada@corvane.example"}, {"admin", false}, {"all", false},
                     {"apps", {"a", "b"}},   {"requests", {{"c", "pending"}}}, {"extra", 1.5}};
    // Members the launcher does not know, such as "extra", must pass through too.
    server_.on("GET", "/api/me", Reply::json(me));

    auto out = run("account_status");

    ASSERT_TRUE(out.resolved) << out.failure;
    EXPECT_EQ(out.value, me);
    auto sent = server_.last_request();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "GET");
    EXPECT_EQ(sent->header("Authorization"), std::string("Bearer ") + kToken);
    // A GET carries neither a body nor a Content-Type.
    EXPECT_FALSE(sent->has_header("Content-Type"));
    EXPECT_EQ(sent->body, "");
    // A signed-in answer leaves the stored token alone.
    EXPECT_EQ(read_account().token, kToken);
}

// Only a JSON false under signedIn clears the sign-in; 0, null, the text "false", a missing key,
// an array or non-JSON text leave it, and each answer is still handed on as parsed.
TEST_F(AccountCommands, AccountStatusClearsTheSignInOnlyWhenTheServerSaysSignedOut) {
    const struct {
        const char* answer;
        bool clears;
    } cases[] = {
        {R"({"signedIn":false})", true},
        {R"({"signedIn":false,"email":"x@y.example"})", true},
        {R"({"signedIn":true})", false},
        {R"({"signedIn":0})", false},
        {R"({"signedIn":null})", false},
        {R"({"signedIn":"false"})", false},
        {R"({"email":"ada@corvane.example"})", false},
        {R"([false])", false},
        {R"(not json)", false},
    };
    for (const auto& c : cases) {
        sign_in_as(kToken);
        server_.on("GET", "/api/me", Reply::json_text(c.answer));
        auto out = run("account_status");
        ASSERT_TRUE(out.resolved) << c.answer << ": " << out.failure;
        // Parsed without exceptions; a discarded result marks text that is not JSON, for which the
        // command answers null.
        const auto parsed = json::parse(c.answer, nullptr, false);
        EXPECT_EQ(out.value, parsed.is_discarded() ? json(nullptr) : parsed) << c.answer;
        EXPECT_EQ(account_file() == kSignedOutFile, c.clears) << c.answer;
    }
}

// When the server answers with an HTTP error or cannot be reached, account_status still resolves,
// with exactly four members: signed in, the stored email, offline, and an error text that must not
// carry the token; the stored account stays as it was.
TEST_F(AccountCommands, AccountStatusOfflineFormKeepsTheSignIn) {
    kit::ClosedPort closed;
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string error_prefix;
    } cases[] = {
        {"401 with error", [&] { server_.on("GET", "/api/me", Reply::error(401, "Session expired")); },
         "Session expired"},
        {"500 html", [&] { server_.on("GET", "/api/me", Reply::text("<h1>oops</h1>", 500, "text/html")); },
         "The account server had a problem"},
        {"closed port", [&] { point_at(closed.base_url()); }, "Couldn't reach the Corvane account server: "},
    };
    for (const auto& c : cases) {
        sign_in_as(kToken, "ada@corvane.example");
        // Each case installs its own failing reply, or points the settings at the closed port.
        c.arrange();
        auto out = run("account_status");
        ASSERT_TRUE(out.resolved) << c.name << ": " << out.failure;
        EXPECT_EQ(out.value.size(), 4u) << c.name;
        EXPECT_EQ(out.value["signedIn"], true) << c.name;
        EXPECT_EQ(out.value["email"], "ada@corvane.example") << c.name;
        EXPECT_EQ(out.value["offline"], true) << c.name;
        // The offline form's error text, which must begin with the case's prefix.
        const std::string error = out.value["error"];
        EXPECT_TRUE(error.starts_with(c.error_prefix)) << c.name << ": " << error;
        EXPECT_EQ(error.find(kToken), std::string::npos) << c.name;
        EXPECT_EQ(read_account(), (Account{kToken, "ada@corvane.example"})) << c.name;
    }
}

TEST_F(AccountCommands, AccountStatusOfflineWithoutStoredEmailAnswersNull) {
    // An empty token still counts as a stored sign-in, so a request is made; no stored email
    // answers null.
    sign_in_as("", std::nullopt);
    server_.on("GET", "/api/me", Reply::empty(503));
    auto out = run("account_status");
    ASSERT_TRUE(out.resolved) << out.failure;
    // Keys sorted by dump(); a 503 with no body gives the generic text.
    EXPECT_EQ(out.value.dump(),
              R"({"email":null,"error":"The account server had a problem","offline":true,"signedIn":true})");
}

// When clearing the sign-in cannot be written, the server's answer is still handed on and the old
// token stays on disk.
TEST_F(AccountCommands, AccountStatusAnswersEvenWhenTheClearedSignInCannotBeWritten) {
    sign_in_as(kToken);
    server_.on("GET", "/api/me", Reply::json({{"signedIn", false}}));
    std::optional<kit::FileSizeLimit> full(8);
    auto out = run("account_status");
    full.reset();
    ASSERT_TRUE(out.resolved) << out.failure;
    EXPECT_EQ(out.value, json({{"signedIn", false}}));
    EXPECT_EQ(read_account().token, kToken);
}

// ----- sign_out

TEST_F(AccountCommands, SignOutTellsTheServerAndClearsTheSignIn) {
    sign_in_as(kToken);
    server_.on("POST", "/api/signout", Reply::json({{"ok", true}}));
    auto out = run("sign_out");
    ASSERT_TRUE(out.resolved) << out.failure;
    // sign_out answers null whatever the server said.
    EXPECT_EQ(out.value, json(nullptr));
    auto sent = server_.requests_to("/api/signout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
    // The sign-out POST carries the token but no body.
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(account_file(), kSignedOutFile);
}

// A server error, a cut answer or an unreachable server all still end signed out.
TEST_F(AccountCommands, SignOutClearsTheSignInWhateverTheServerDoes) {
    kit::ClosedPort closed;
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"server error", [&] { server_.on("POST", "/api/signout", Reply::error(500, "down")); }},
        {"body cut", [&] { server_.on("POST", "/api/signout", Reply::json({{"a", std::string(9000, 'x')}}).cut_after_bytes(100)); }},
        {"closed port", [&] { point_at(closed.base_url()); }},
    };
    for (const auto& c : cases) {
        sign_in_as(kToken);
        c.arrange();
        auto out = run("sign_out");
        ASSERT_TRUE(out.resolved) << c.name << ": " << out.failure;
        EXPECT_EQ(out.value, json(nullptr)) << c.name;
        EXPECT_EQ(account_file(), kSignedOutFile) << c.name;
    }
}

// Signed out already: no request is made, yet the signed-out file is written, since nothing else
// in this test creates it.
TEST_F(AccountCommands, SignOutWithoutSignInMakesNoRequest) {
    auto out = run("sign_out");
    ASSERT_TRUE(out.resolved) << out.failure;
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_EQ(account_file(), kSignedOutFile);
}

// The server is told first; only then does the failed write reject the command.
TEST_F(AccountCommands, SignOutFailsWhenTheFileCannotBeWritten) {
    sign_in_as(kToken);
    std::optional<kit::FileSizeLimit> full(8);
    auto out = run("sign_out");
    full.reset();
    // The sign-out request went out exactly once even though the command failed.
    EXPECT_EQ(out.failure, "File too large (os error 27)");
    EXPECT_EQ(server_.requests_to("/api/signout").size(), 1u);
}

// ----- request_access

TEST_F(AccountCommands, RequestAccessSendsTheAppAndNote) {
    // A missing or null note is sent as an empty text; appId is passed on as given.
    const struct {
        json args;
        const char* body;
    } cases[] = {
        {{{"appId", "grader"}, {"note", "for the short film"}}, R"({"app_id":"grader","note":"for the short film"})"},
        {{{"appId", "grader"}, {"note", nullptr}}, R"({"app_id":"grader","note":""})"},
        {{{"appId", "grader"}}, R"({"app_id":"grader","note":""})"},
    };
    sign_in_as(kToken);
    server_.on("POST", "/api/requests", Reply::json({{"status", "requested"}}));
    for (const auto& c : cases) {
        auto out = run("request_access", c.args);
        ASSERT_TRUE(out.resolved) << out.failure;
        // The answer is the server's status text as a JSON string.
        EXPECT_EQ(out.value, "requested");
        auto sent = server_.last_request();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->body, c.body);
        EXPECT_EQ(sent->header("Authorization"), std::string("Bearer ") + kToken);
        EXPECT_EQ(sent->header("Content-Type"), "application/json");
    }
}

// A status text is handed on even when empty; a non-text status, a missing key or an empty body
// answer "pending".
TEST_F(AccountCommands, RequestAccessAnswersTheStatusTextElsePending) {
    const struct {
        const char* answer;
        json expected;
    } cases[] = {
        {R"({"status":"granted"})", "granted"},
        {R"({"status":""})", ""},
        {R"({"status":3})", "pending"},
        {R"({})", "pending"},
        {R"()", "pending"},
    };
    sign_in_as(kToken);
    for (const auto& c : cases) {
        server_.on("POST", "/api/requests", Reply::json_text(c.answer));
        auto out = run("request_access", {{"appId", "a"}});
        ASSERT_TRUE(out.resolved) << c.answer << ": " << out.failure;
        EXPECT_EQ(out.value, c.expected) << c.answer;
    }
}

// Signed out and argument errors are rejected before any request; refusals give the server's error
// text as it is, even empty, and a non-text error gives the generic text.
TEST_F(AccountCommands, RequestAccessFailures) {
    const struct {
        const char* name;
        std::optional<std::string> token;
        json args;
        std::optional<Reply> reply;
        const char* failure;
    } cases[] = {
        {"signed out", std::nullopt, {{"appId", "a"}}, std::nullopt, "Sign in first"},
        {"no app id", kToken, json::object(), std::nullopt,
         "invalid args `appId` for command `request_access`: command request_access missing required key appId"},
        {"note not text", kToken, {{"appId", "a"}, {"note", 5}}, std::nullopt,
         "invalid args `note` for command `request_access`: invalid type: integer `5`, expected a string"},
        {"refused", kToken, {{"appId", "a"}}, Reply::error(403, "Requests are closed"), "Requests are closed"},
        {"refused with empty text", kToken, {{"appId", "a"}}, Reply::error(400, ""), ""},
        {"error not text", kToken, {{"appId", "a"}}, Reply::json({{"error", 42}}, 500),
         "The account server had a problem"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the request count covers this case alone.
        server_.clear_requests();
        // A case without a token stores a signed-out account instead.
        if (c.token) sign_in_as(c.token); else ASSERT_TRUE(save_account(Account{}));
        if (c.reply) server_.on("POST", "/api/requests", *c.reply);
        auto out = run("request_access", c.args);
        EXPECT_FALSE(out.resolved) << c.name;
        EXPECT_EQ(out.failure, c.failure) << c.name;
        // A request is expected exactly when the case installed a reply.
        EXPECT_EQ(server_.request_count(), c.reply ? 1u : 0u) << c.name;
    }
}

// ----- failures of the server, for every command that reports them

// A failure text as the table names it: a text ending in ": " is a prefix that the client's
// own text must follow.
void expect_failure(const std::string& failure, const std::string& expected, const char* name) {
    // A prefix match also demands some text after the prefix: the client's own detail must follow.
    if (expected.ends_with(": ")) {
        EXPECT_TRUE(failure.starts_with(expected)) << name << ": " << failure;
        EXPECT_GT(failure.size(), expected.size()) << name << ": the client's text follows";
    } else {
        EXPECT_EQ(failure, expected) << name;
    }
}

// Each way a server can fail, for every command: the text a failing command rejects with, and
// the offline form's `error` for account_status.
TEST_F(AccountCommands, BrokenServersGiveTheUsersTexts) {
    // A peer that answers with a banner line that is not an HTTP status line.
    RawPeer garbage("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    // A peer that writes nothing and hangs up.
    RawPeer silent("");
    kit::ClosedPort closed;
    const std::string unreachable = "Couldn't reach the Corvane account server: ";
    const struct {
        const char* name;
        std::string address;
        std::function<Reply(const kit::RecordedRequest&)> reply;
        std::string failure;  // empty: the answer reads as null
    } cases[] = {
        {"closed port", closed.base_url(), nullptr, unreachable},
        {"not HTTP", garbage.base_url(), nullptr, unreachable},
        {"hangs up at once", silent.base_url(), nullptr, unreachable},
        {"garbage body", "", [](const auto&) { return Reply::text("\x01\xff{{{"); }, ""},
        {"invalid UTF-8 in a string", "", [](const auto&) { return Reply::json_text("{\"status\":\"\xff\"}"); }, ""},
        {"cut mid-body", "",
         [](const auto&) { return Reply::json({{"status", std::string(100000, 'x')}}).cut_after_bytes(5000); }, ""},
        {"cut mid-body, status 500", "",
         [](const auto&) { return Reply::json({{"error", std::string(100000, 'x')}}, 500).cut_after_bytes(5000); },
         "The account server had a problem"},
        {"chunked and cut", "",
         [](const auto&) { return Reply::json({{"status", "ok"}, {"token", std::string(90000, 't')}}).chunked(4096).cut_after_bytes(10000); },
         ""},
        {"nested deeper than the writers go", "",
         [](const auto&) { return Reply::json_text(std::string(100000, '[') + std::string(100000, ']')); }, ""},
    };
    for (const auto& c : cases) {
        // Each case points the settings either at its broken address or back at the test server.
        point_at(c.address.empty() ? server_.base_url() : c.address);
        // The fallback reply answers every path the commands use.
        if (c.reply) server_.otherwise(c.reply);
        sign_in_as(kToken);
        for (const char* command : {"sign_in_start", "sign_in_poll", "request_access"}) {
            // All three get both arguments; the test expects the extra key to be ignored by
            // commands that do not need it.
            auto out = run(command, {{"deviceCode", "d"}, {"appId", "a"}});
            if (c.failure.empty()) {
                EXPECT_TRUE(out.resolved) << c.name << " " << command << ": " << out.failure;
            } else {
                EXPECT_FALSE(out.resolved) << c.name << " " << command;
                expect_failure(out.failure, c.failure, c.name);
            }
        }
        // No way of failing may touch the stored token.
        EXPECT_EQ(read_account().token, kToken) << c.name;
        auto status = run("account_status");
        ASSERT_TRUE(status.resolved) << c.name;
        if (c.failure.empty()) {
            EXPECT_EQ(status.value, json(nullptr)) << c.name;
        } else {
            expect_failure(status.value["error"], c.failure, c.name);
        }
        // sign_out ends signed out against every broken server too.
        EXPECT_TRUE(run("sign_out").resolved) << c.name;
        EXPECT_EQ(account_file(), kSignedOutFile) << c.name;
    }
}

TEST_F(AccountCommands, LargeAnswersAreReadWhole) {
    // 5 << 19 is 2,621,440 spaces on each side, 5 MiB together, with a small object between.
    const std::string spaces(5 << 19, ' ');  // 5 MB with the object between
    std::string keys = "{\"signedIn\":true";
    // Members "k0":0, "k1":1 and on until the text reaches 1 << 20 bytes.
    for (int i = 0; keys.size() < (1u << 20); ++i) keys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    keys += "}";
    const struct {
        const char* name;
        std::string body;
        json status;  // account_status's answer
    } cases[] = {
        {"5 MB, mostly white space", spaces + R"({"signedIn":true})" + spaces, {{"signedIn", true}}},
        {"1 MB of members", keys, json::parse(keys)},
        {"5 MB of opening brackets", std::string(5 << 20, '['), nullptr},
    };
    sign_in_as(kToken);
    for (const auto& c : cases) {
        server_.on("GET", "/api/me", Reply::json_text(c.body));
        server_.on("POST", "/api/device/start", Reply::json_text(c.body));
        auto status = run("account_status");
        ASSERT_TRUE(status.resolved) << c.name;
        EXPECT_EQ(status.value, c.status) << c.name;
        auto start = run("sign_in_start");
        ASSERT_TRUE(start.resolved) << c.name << ": " << start.failure;
        // None of these bodies carries an interval, so sign_in_start answers its default of 3.
        EXPECT_EQ(start.value["interval"], 3) << c.name;
    }
}

// ----- where the token goes

TEST_F(AccountCommands, TheTokenNeverFollowsARedirectToAnotherHost) {
    TestServer other;
    // "localhost" names another host than "127.0.0.1", though both reach the loopback.
    const std::string elsewhere = "http://localhost:" + std::to_string(other.port());
    other.otherwise([](const auto&) { return Reply::json({{"signedIn", true}, {"status", "granted"}}); });
    // A 307 keeps the method and body, so each request, POSTs included, is replayed to the other
    // host.
    server_.otherwise([&](const kit::RecordedRequest& r) { return Reply::redirect(elsewhere + r.target, 307); });
    sign_in_as(kToken);

    EXPECT_TRUE(run("account_status").resolved);
    EXPECT_TRUE(run("request_access", {{"appId", "a"}}).resolved);
    EXPECT_TRUE(run("sign_out").resolved);

    // Each of the three commands reached the other host once, so the redirect was followed.
    ASSERT_EQ(other.request_count(), 3u);
    for (const auto& r : other.requests()) {
        EXPECT_FALSE(r.has_header("Authorization")) << r.target;
        // Every header value is searched, not only Authorization.
        for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(kToken), std::string::npos) << name;
        EXPECT_EQ(r.body.find(kToken), std::string::npos);
    }
    // Requests to the configured host did carry the token.
    for (const auto& r : server_.requests()) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(opened().empty());
}

// ----- account.json

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    // Permission bits with the set-id and sticky bits; a failed stat gives 0, which matches no
    // expected mode.
    return info.st_mode & 07777;
}

// account.json is mode 0600 after a sign-in, after a cleared sign-in and after a sign-out, though
// it started at 0644.
TEST_F(AccountCommands, AccountFileIsTheUsersAloneAfterEveryWrite) {
    const auto file = data_folder() / "account.json";
    std::filesystem::create_directories(data_folder());
    // Existing sign-in file, readable by others, that the first write must tighten.
    ASSERT_TRUE(write_json_file(data_folder(), "account", R"({"token":"old","email":null})", {.mode = 0644}));
    // A temporary file under the shared name older versions wrote, readable by others: never
    // reused, so nothing of the new sign-in can land in it.
    ASSERT_TRUE(write_json_file(data_folder(), "leftover", "{}", {.mode = 0666}));
    // write_json_file names its file "<name>.json"; the rename gives the leftover the old
    // temporary name.
    std::filesystem::rename(data_folder() / "leftover.json", data_folder() / "account.tmp");
    ::chmod((data_folder() / "account.tmp").c_str(), 0666);

    server_.on("POST", "/api/device/poll", Reply::json({{"status", "ok"}, {"token", kToken}}));
    server_.on("GET", "/api/me", Reply::json({{"signedIn", false}}));
    // The poll stores a token; the later account_status clears it because /api/me answers signed
    // out.
    ASSERT_TRUE(run("sign_in_poll", {{"deviceCode", "d"}}).resolved);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_account().token, kToken);

    ASSERT_TRUE(run("account_status").resolved);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(account_file(), kSignedOutFile);

    sign_in_as(kToken);
    ASSERT_TRUE(run("sign_out").resolved);
    EXPECT_EQ(mode_of(file), 0600u);
    // The leftover still holds "{}", so no write went through it.
    EXPECT_EQ(read_text_file(data_folder() / "account.tmp").value_or(""), "{}");
    // The only .tmp file left is the leftover; the writer's own temporary files are gone.
    for (const auto& file : std::filesystem::directory_iterator(data_folder())) {
        if (file.path().extension() == ".tmp") {
            EXPECT_EQ(file.path().filename(), "account.tmp");
        }
    }
}

// ----- account_request itself

class AccountRequest : public ::testing::Test {
protected:
    // Settings built in memory: these tests call account_request directly, with no settings file.
    Settings settings_for(std::string address) {
        Settings s;
        s.account_url = std::move(address);
        return s;
    }
    TestServer server_;
};

// Only the exact text "POST" sends a POST; lower case, other methods and empty text all send a
// GET.
TEST_F(AccountRequest, SendsPostOnlyForExactlyPost) {
    server_.otherwise([](const auto&) { return Reply::json({{"ok", true}}); });
    for (const auto& [method, sent] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "POST"}, {"post", "GET"}, {"GET", "GET"}, {"PUT", "GET"}, {"", "GET"}}) {
        auto answer = account_request(settings_for(server_.base_url()), method, "/api/x", std::nullopt, std::nullopt);
        ASSERT_TRUE(answer) << method;
        EXPECT_EQ(server_.last_request()->method, sent) << method;
    }
}

// Spaces and trailing slashes are trimmed from the setting, so the path joins with a single slash
// and its query is kept.
TEST_F(AccountRequest, BuildsTheAddressFromTheTrimmedSetting) {
    server_.otherwise([](const auto&) { return Reply::json(nullptr); });
    auto answer = account_request(settings_for("  " + server_.base_url() + "//  "), "GET", "/api/me?x=1", std::nullopt,
                                  std::nullopt);
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(server_.last_request()->target, "/api/me?x=1");
}

// 2xx succeeds with the body as JSON, null when empty or not JSON, ignoring any error member;
// otherwise it fails with a text error member as it is, even empty, or else the generic text; a
// 3xx without Location is not followed.
TEST_F(AccountRequest, StatusRule) {
    const struct {
        Reply reply;
        std::optional<json> answer;   // success
        const char* failure;          // else
    } cases[] = {
        {Reply::json({{"a", 1}}), json({{"a", 1}}), nullptr},
        {Reply::json({{"error", "ignored on success"}}, 201), json({{"error", "ignored on success"}}), nullptr},
        {Reply::empty(200), json(nullptr), nullptr},
        {Reply::empty(204), json(nullptr), nullptr},
        {Reply::text("<html>", 299), json(nullptr), nullptr},
        {Reply::error(500, "Database is down"), std::nullopt, "Database is down"},
        {Reply::error(404, ""), std::nullopt, ""},
        {Reply::text("<h1>500</h1>", 500, "text/html"), std::nullopt, "The account server had a problem"},
        {Reply::json({{"error", 12}}, 500), std::nullopt, "The account server had a problem"},
        {Reply::json({{"error", {{"message", "m"}}}}, 400), std::nullopt, "The account server had a problem"},
        {Reply::json(json::array({"error"}), 400), std::nullopt, "The account server had a problem"},
        {Reply::empty(300), std::nullopt, "The account server had a problem"},
        {Reply::error(302, "no Location"), std::nullopt, "no Location"},
    };
    for (const auto& c : cases) {
        server_.on("GET", "/api/me", c.reply);
        auto answer = account_request(settings_for(server_.base_url()), "GET", "/api/me", std::nullopt, std::nullopt);
        if (c.answer) {
            ASSERT_TRUE(answer) << c.reply.status << ": " << error_text(answer.error());
            EXPECT_EQ(*answer, *c.answer) << c.reply.status;
        } else {
            ASSERT_FALSE(answer) << c.reply.status;
            // A status failure has exactly one entry in its chain: no cause is attached.
            EXPECT_EQ(answer.error().chain(), std::vector<std::string>{c.failure}) << c.reply.status;
        }
    }
}

// An empty token is still sent as "Bearer " with nothing after; the raw peer keeps the request
// bytes, so the exact header line can be searched.
TEST_F(AccountRequest, SendsAnEmptyTokenAsItIs) {
    // A minimal HTTP/1.1 answer whose two-byte body is an empty JSON object.
    RawPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    auto answer = account_request(settings_for(peer.base_url()), "GET", "/api/me", "", std::nullopt);
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(*answer, json::object());
    EXPECT_NE(peer.received().find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << peer.received();
}

// The body is compact JSON with keys sorted and non-ASCII kept as UTF-8, sent with the fixed
// headers shown.
TEST_F(AccountRequest, HeadersAndBody) {
    server_.otherwise([](const auto&) { return Reply::json(nullptr); });
    const json body = {{"z", "ünïcode"}, {"a", {1, 2.5, nullptr}}};
    ASSERT_TRUE(account_request(settings_for(server_.base_url()), "POST", "/p", kToken, body));
    auto sent = server_.last_request();
    EXPECT_EQ(sent->header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent->header("Content-Type"), "application/json");
    EXPECT_EQ(sent->header("User-Agent"), "Corvane/0.20.3");
    EXPECT_EQ(sent->header("Accept"), "*/*");
    EXPECT_EQ(sent->body, R"({"a":[1,2.5,null],"z":"ünïcode"})");

    // Without token and body even a POST has no Authorization, no Content-Type and an empty body.
    ASSERT_TRUE(account_request(settings_for(server_.base_url()), "POST", "/p", std::nullopt, std::nullopt));
    sent = server_.last_request();
    EXPECT_FALSE(sent->has_header("Authorization"));
    EXPECT_FALSE(sent->has_header("Content-Type"));
    EXPECT_EQ(sent->body, "");
}

// A reach failure has a chain of two: the launcher's message, then the client's cause, which names
// the port; the token appears nowhere in the full text.
TEST_F(AccountRequest, NoAnswerIsReachFailureWithTheClientsText) {
    kit::ClosedPort closed;
    auto answer = account_request(settings_for(closed.base_url()), "GET", "/api/me", kToken, std::nullopt);
    ASSERT_FALSE(answer);
    ASSERT_EQ(answer.error().chain().size(), 2u);
    EXPECT_EQ(answer.error().message(), "Couldn't reach the Corvane account server");
    EXPECT_NE(answer.error().causes()[0].find(std::to_string(closed.port())), std::string::npos)
        << answer.error().causes()[0];
    EXPECT_EQ(error_text(answer.error()).find(kToken), std::string::npos);
}

}  // namespace
}  // namespace corvane
