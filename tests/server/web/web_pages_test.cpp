// The account pages through real HTTP against the real program: the device road with an e-mail
// sign-in, the OpenID road against the provider double, denial, wrong-code limits, approval
// mails, form secrets, who may see /admin, and what the database keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/fixtures.h"
#include "server/web/openid_provider_double.h"
#include "server/server_process.h"
#include "server/web/mailed_sign_in.h"
#include "server/web/web_browser.h"
#include "kit/temp_folder.h"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::kit::post_json;
using server::kit::ServerProcess;
using kit::Browser;

// Created as an administrator by start before every server launch, so the admin pages have someone
// to let in.
constexpr const char* kAdmin = "admin@corvane.example";

// Filled by mail_to. Each field is empty when its marker is not found in the message.
struct Mail {
    std::string subject, text, link, code;
};

// Returns the text after the first `before` up to the next `after`, or empty when `before` is
// absent. If `after` is absent, npos - from takes the rest. Example: between("Subject: Hi\r\n",
// "Subject: ", "\r\n") gives "Hi".
std::string between(const std::string& text, const std::string& before, const std::string& after) {
    const auto start = text.find(before);
    if (start == std::string::npos) return {};
    const auto from = start + before.size();
    return text.substr(from, text.find(after, from) - from);
}

class WebPagesTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Drops any running server before touching the database, adds the admin account with the
    // command-line tool, then launches with the database, mail folder and catalog plus any extra
    // flags. A failing `user add` stops the test before a server exists.
    void start(std::vector<std::string> extra) {
        server_.reset();
        const fs::path database = folder_.path() / "account.db";
        const auto added = fixtures::run_program(server::kit::server_program(),
                                                 {"user", "add", kAdmin, "--admin", "--database", database.string()}, {});
        ASSERT_EQ(added.status, 0) << added.err;
        std::vector<std::string> arguments{"--database", database.string(), "--mail-dir", mail_dir().string(),
                                           "--catalog", std::string(CORVANE_SOURCE_DIR) + "/catalog/catalog.json"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server_ = std::make_unique<ServerProcess>(arguments, folder_.path());
    }

    fs::path mail_dir() const { return folder_.path() / "mail"; }
    const std::string& url() const { return server_->url(); }

    // The newest message to `to`.
    Mail mail_to(const std::string& to) {
        // Walks .eml file names in descending sort order and keeps the first addressed to `to`. It
        // is newest only if names sort by time. The link is whatever follows the server's base URL
        // up to the line end, so it is a path.
        std::vector<fs::path> files;
        if (fs::exists(mail_dir()))
            for (const auto& entry : fs::directory_iterator(mail_dir()))
                if (entry.path().extension() == ".eml") files.push_back(entry.path());
        std::sort(files.rbegin(), files.rend());
        for (const auto& file : files) {
            const std::string text = fixtures::read_file(file);
            if (text.find("To: <" + to + ">") == std::string::npos) continue;
            Mail mail{between(text, "Subject: ", "\r\n"), text, between(text, url(), "\r\n"),
                      between(text, "code on the sign-in page: ", "\r\n")};
            return mail;
        }
        return {};
    }

    // Counts every entry in the mail folder, not only .eml files, and gives 0 before the first
    // mail creates the folder.
    std::size_t mail_count() const {
        if (!fs::exists(mail_dir())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(mail_dir()), fs::directory_iterator()));
    }

    // Signs the browser in by the mailed link, starting on `page`; answers where it was sent.
    std::string sign_in(Browser& browser, const std::string& email, const std::string& page = "/") {
        return kit::sign_in_by_mail(browser, mail_dir(), email, page);
    }

    // Declared before server_, so it is destroyed after it: the server process stops before its
    // folder is removed.
    corvane::kit::TempFolder folder_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(WebPagesTest, TheDeviceRoadThroughAMailedLink) {
    // The device asks for a sign-in without any session. The answer carries the address to show
    // the user, the short user code and the device code it will poll with.
    const auto started = post_json(url() + "/api/device/start", {{"label", "Corvane on Mac"}});
    ASSERT_EQ(started.status, 200) << started.body;
    const json start = started.json();
    const std::string verify = start["verify_url"];
    const std::string code = start["user_code"];
    ASSERT_TRUE(verify.starts_with(url() + "/device?code="));

    Browser browser(url());
    // Opening the verify address signed out shows the sign-in prompt instead of the confirmation.
    auto signed_out = browser.get(verify.substr(url().size()));
    EXPECT_NE(signed_out->body.find("Sign in to connect Corvane on your Mac."), std::string::npos);
    // Signing in from the verify page returns the browser to that same page, code included.
    const std::string back = sign_in(browser, "ada@example.com", verify.substr(url().size()));
    EXPECT_EQ(back, verify.substr(url().size()));

    auto confirm = browser.get(back);
    ASSERT_EQ(confirm->status, 200);
    EXPECT_NE(confirm->body.find("Allow Corvane on Mac to sign in as ada@example.com?"), std::string::npos);
    // Before the user decides, polling only reports pending.
    EXPECT_EQ(post_json(url() + "/api/device/poll", {{"device_code", start["device_code"]}}).json()["status"], "pending");
    auto allowed = browser.post("/device", {{"csrf", Browser::field(confirm->body, "csrf")},
                                           {"code", Browser::field(confirm->body, "code")},
                                           {"decision", "allow"}});
    ASSERT_EQ(allowed->status, 200) << allowed->body;
    EXPECT_NE(allowed->body.find("Corvane on Mac is signed in"), std::string::npos);

    const json poll = post_json(url() + "/api/device/poll", {{"device_code", start["device_code"]}}).json();
    EXPECT_EQ(poll["status"], "ok");
    EXPECT_EQ(poll["email"], "ada@example.com");
    // A third poll after success is refused with no token, so the token is handed out once.
    const auto again = post_json(url() + "/api/device/poll", {{"device_code", start["device_code"]}});
    EXPECT_EQ(again.status, 400);
    EXPECT_FALSE(again.json().contains("token"));

    // The code is spent: the page says so instead of offering it again.
    auto spent = browser.get("/device?code=" + code);
    EXPECT_NE(spent->body.find("That code was used already."), std::string::npos);
}

TEST_F(WebPagesTest, DenyingADeviceTellsItsPoll) {
    const json start = post_json(url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    Browser browser(url());
    sign_in(browser, "ada@example.com");
    // The code goes straight to /device, skipping the verify page's sign-in detour, because the
    // browser is already signed in.
    auto confirm = browser.get("/device?code=" + start["user_code"].get<std::string>());
    auto denied = browser.post("/device", {{"csrf", Browser::field(confirm->body, "csrf")},
                                          {"code", start["user_code"]},
                                          {"decision", "deny"}});
    EXPECT_NE(denied->body.find("Sign-in denied"), std::string::npos);
    EXPECT_EQ(post_json(url() + "/api/device/poll", {{"device_code", start["device_code"]}}).json()["status"], "denied");
}

TEST_F(WebPagesTest, ASignInCodeWorksOnceAndWrongCodesRunOut) {
    Browser browser(url());
    auto form = browser.get("/");
    // Asks in mixed case and then reads the mail addressed in lower case, so the address is
    // lowered before mailing. The code is seven characters, for example three, a dash and three.
    auto asked = browser.post("/signin/email", {{"csrf", Browser::field(form->body, "csrf")}, {"email", "Ada@Example.com"}});
    ASSERT_EQ(asked->status, 200);
    const Mail mail = mail_to("ada@example.com");
    ASSERT_EQ(mail.code.size(), 7u);
    const std::string csrf = Browser::field(asked->body, "csrf");
    auto wrong = browser.post("/signin/code", {{"csrf", csrf}, {"email", "ada@example.com"}, {"code", "BBB-BBB"}});
    EXPECT_EQ(wrong->status, 400);
    auto right = browser.post("/signin/code", {{"csrf", csrf}, {"email", "ada@example.com"}, {"code", mail.code}});
    // The right code succeeds after one wrong try: a single miss does not spend it.
    EXPECT_EQ(right->status, 303) << right->body;
    EXPECT_EQ(right->get_header_value("Location"), "/");

    // A second code is refused after five wrong tries, even when the sixth is right.
    Browser other(url());
    form = other.get("/");
    asked = other.post("/signin/email", {{"csrf", Browser::field(form->body, "csrf")}, {"email", "bea@example.com"}});
    const std::string code = mail_to("bea@example.com").code;
    const std::string other_csrf = Browser::field(asked->body, "csrf");
    // Five wrong tries on the second address, after which even the mailed code is refused.
    for (int i = 0; i < 5; ++i)
        other.post("/signin/code", {{"csrf", other_csrf}, {"email", "bea@example.com"}, {"code", "BBB-BBB"}});
    auto late = other.post("/signin/code", {{"csrf", other_csrf}, {"email", "bea@example.com"}, {"code", code}});
    EXPECT_EQ(late->status, 400);
}

TEST_F(WebPagesTest, WrongDeviceCodesAreLimitedPerSession) {
    Browser browser(url());
    sign_in(browser, "ada@example.com");
    long last = 0;
    // Eleven requests with a made-up code from one signed-in session. By the eleventh the session
    // is answered 429.
    for (int i = 0; i < 11; ++i) last = browser.get("/device?code=BBBB-BBBB")->status;
    EXPECT_EQ(last, 429);
    const json start = post_json(url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    // Even the right code waits now.
    EXPECT_EQ(browser.get("/device?code=" + start["user_code"].get<std::string>())->status, 429);
    // A new session from the same address stays below the address's own, higher limit.
    Browser fresh(url());
    sign_in(fresh, "ada@example.com");
    EXPECT_EQ(fresh.get("/device?code=" + start["user_code"].get<std::string>())->status, 200);
}

// Signed in as the administrator, so /admin/requests would otherwise pass its role check and a 403
// can only come from the form secret.
TEST_F(WebPagesTest, FormsRefuseAMissingOrWrongSecret) {
    Browser admin(url());
    sign_in(admin, kAdmin);
    const json start = post_json(url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    const struct {
        const char* path;
        std::vector<std::pair<std::string, std::string>> fields;
    } forms[] = {
        {"/signin/email", {{"email", "ada@example.com"}}},
        {"/signin/link", {{"link", "whatever"}}},
        {"/signin/code", {{"email", "ada@example.com"}, {"code", "BBB-BBB"}}},
        {"/device", {{"code", start["user_code"]}, {"decision", "allow"}}},
        {"/admin/requests", {{"id", "1"}, {"decision", "approve"}}},
        {"/tokens/revoke", {{"id", "1"}, {"back", "/"}}},
        {"/signout", {}},
    };
    const std::size_t mails = mail_count();
    for (const auto& form : forms) {
        // Each form is tried with an empty secret, a wrong secret and, for nullptr, no csrf field
        // at all.
        for (const char* secret : std::initializer_list<const char*>{"", "wrong", nullptr}) {
            auto fields = form.fields;
            if (secret) fields.emplace_back("csrf", secret);
            auto answer = admin.post(form.path, fields);
            ASSERT_TRUE(answer) << form.path;
            EXPECT_EQ(answer->status, 403) << form.path << " with " << (secret ? secret : "no field");
        }
    }
    // None of the refused posts may have side effects: no mail sent, the device still pending, the
    // session still alive.
    EXPECT_EQ(mail_count(), mails);
    EXPECT_EQ(post_json(url() + "/api/device/poll", {{"device_code", start["device_code"]}}).json()["status"], "pending");
    // Still signed in: the sign-out without its secret did nothing.
    EXPECT_EQ(admin.get("/admin")->status, 200);
}

TEST_F(WebPagesTest, AdminIsForAdministratorsAndSendsTheSignedOutToSignIn) {
    Browser visitor(url());
    auto signed_out = visitor.get("/admin");
    EXPECT_EQ(signed_out->status, 303);
    // A signed-out visit is sent to the sign-in page, which carries the wanted page in next.
    EXPECT_EQ(signed_out->get_header_value("Location"), "/?next=/admin");
    // After signing in from that page, the browser lands back on /admin.
    EXPECT_EQ(sign_in(visitor, "ada@example.com", "/?next=/admin"), "/admin");
    EXPECT_EQ(visitor.get("/admin")->status, 403);
    // A valid form secret from a non-administrator's session is still refused, so the role check
    // covers the post as well as the page.
    const auto decided = visitor.post("/admin/requests", {{"csrf", Browser::field(visitor.get("/")->body, "csrf")},
                                                          {"id", "1"}, {"decision", "approve"}});
    EXPECT_EQ(decided->status, 403);
}

TEST_F(WebPagesTest, AnApprovalAndADenialMailTheUser) {
    const json start = post_json(url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    Browser user(url());
    sign_in(user, "ada@example.com");
    auto confirm = user.get("/device?code=" + start["user_code"].get<std::string>());
    user.post("/device", {{"csrf", Browser::field(confirm->body, "csrf")}, {"code", start["user_code"]}, {"decision", "allow"}});
    const std::string token = post_json(url() + "/api/device/poll", {{"device_code", start["device_code"]}}).json()["token"];
    // Two app requests made with the device token, both pending until an administrator decides.
    EXPECT_EQ(post_json(url() + "/api/requests", {{"app_id", "framewise"}, {"note", "for the shoot"}}, token).json()["status"], "pending");
    EXPECT_EQ(post_json(url() + "/api/requests", {{"app_id", "halation"}, {"note", ""}}, token).json()["status"], "pending");

    Browser admin(url());
    sign_in(admin, kAdmin);
    auto page = admin.get("/admin");
    ASSERT_EQ(page->status, 200);
    const std::string csrf = Browser::field(page->body, "csrf");
    // Takes the first id field on the page. After the approval the refreshed page's first id must
    // be the remaining request, which is then denied.
    const std::string first = Browser::field(page->body, "id");
    auto approved = admin.post("/admin/requests", {{"csrf", csrf}, {"id", first}, {"decision", "approve"}});
    EXPECT_EQ(approved->get_header_value("Location"), "/admin?notice=approved");
    EXPECT_EQ(mail_to("ada@example.com").subject, "You can now install Framewise");
    page = admin.get("/admin");
    auto denied = admin.post("/admin/requests", {{"csrf", csrf}, {"id", Browser::field(page->body, "id")}, {"decision", "deny"}});
    EXPECT_EQ(denied->get_header_value("Location"), "/admin?notice=denied");
    EXPECT_EQ(mail_to("ada@example.com").subject, "Your request for Halation");

    // Only the approved app is listed as installable, while both decisions appear under requests.
    const json me = server::kit::http({.url = url() + "/api/me", .token = token}).json();
    EXPECT_EQ(me["apps"], json::array({"framewise"}));
    EXPECT_EQ(me["requests"], json({{"framewise", "approved"}, {"halation", "denied"}}));
}

TEST_F(WebPagesTest, CookiesAndPagesCarryTheirProtections) {
    Browser browser(url());
    auto page = browser.get("/");
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
              "base-uri 'none'");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->body.find("<script"), std::string::npos);
    EXPECT_EQ(page->body.find(" style="), std::string::npos);
    // A first visit already gets exactly one session cookie, before any sign-in.
    ASSERT_EQ(browser.last_set_cookies().size(), 1u);
    const std::string cookie = browser.last_set_cookies().front();
    EXPECT_TRUE(cookie.starts_with("corvane_session="));
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Lax"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain HTTP here

    // Signing in replaces the visitor's session, and signing out ends it.
    const std::string visitor_cookie = browser.cookie("corvane_session");
    // Signing in must issue a new session value instead of upgrading the visitor's one.
    sign_in(browser, "ada@example.com");
    EXPECT_NE(browser.cookie("corvane_session"), visitor_cookie);
    auto home = browser.get("/");
    EXPECT_NE(home->body.find("ada@example.com"), std::string::npos);
    const std::string signed_in_cookie = browser.cookie("corvane_session");
    auto out = browser.post("/signout", {{"csrf", Browser::field(home->body, "csrf")}});
    EXPECT_EQ(out->status, 303);
    // Replays the signed-in value in a fresh browser. A 303 to sign-in shows sign-out ended the
    // session on the server, not just in the cookie.
    Browser replay(url());
    replay.set_cookie("corvane_session", signed_in_cookie);
    EXPECT_EQ(replay.get("/admin")->status, 303);

    for (const char* file : {"/styles/tokens.css", "/styles/pages.css", "/assets/corvane-mark.svg"})
        EXPECT_EQ(browser.get(file)->status, 200) << file;
}

TEST_F(WebPagesTest, TheDatabaseHoldsNoSessionOrSignInSecret) {
    Browser browser(url());
    auto form = browser.get("/");
    browser.post("/signin/email", {{"csrf", Browser::field(form->body, "csrf")}, {"email", "ada@example.com"}});
    const Mail mail = mail_to("ada@example.com");
    // The sign-in link's token is the link parameter, cut at the next '&'. The mail is read but
    // the link is never used.
    const std::string link = between(mail.link, "link=", "&");
    const std::string visitor = browser.cookie("corvane_session");
    sign_in(browser, "bea@example.com");
    const std::string session = browser.cookie("corvane_session");
    // Stops the server before reading, then reads both the main database file and its write-ahead
    // log, since rows may still sit in the log.
    server_->stop();
    std::string raw;
    for (const char* name : {"account.db", "account.db-wal"})
        if (fs::exists(folder_.path() / name)) raw += fixtures::read_file(folder_.path() / name);
    ASSERT_FALSE(raw.empty());
    // The code is searched without its dash. The length check keeps an empty or very short
    // extraction from making the search meaningless.
    for (const std::string& secret : {link, mail.code.substr(0, 3) + mail.code.substr(4), visitor, session}) {
        ASSERT_GE(secret.size(), 6u);
        EXPECT_EQ(raw.find(secret), std::string::npos) << "found in the clear";
    }
}

// The OpenID road: the provider double signs people in; tokens that do not hold sign nobody in.
class OpenIdPagesTest : public WebPagesTest {
protected:
    // Replaces the base SetUp, so the server starts only once, with the OpenID flags. The client
    // secret is written to a file readable only by its owner, and provider_ already exists because
    // members are built before SetUp runs.
    void SetUp() override {
        const fs::path secret = folder_.path() / "oidc-secret";
        fixtures::write_file(secret, "secret-1\n", fs::perms(0600));
        start({"--oidc-issuer", provider_.issuer(), "--oidc-client-id", "client-1", "--oidc-client-secret-file",
               secret.string()});
    }

    // Goes to the provider and back as a browser would; answers the callback's answer.
    httplib::Result round_trip(Browser& browser, const std::string& next = "/") {
        auto form = browser.get("/?next=" + next);
        EXPECT_NE(form->body.find("Continue with Google"), std::string::npos);
        auto leave = browser.get("/signin/openid?next=" + next);
        EXPECT_EQ(leave->status, 303);
        const std::string authorize = leave->get_header_value("Location");
        EXPECT_TRUE(authorize.starts_with(provider_.issuer() + "/authorize?"));
        httplib::Client at_provider(provider_.issuer());
        auto back = at_provider.Get(authorize.substr(provider_.issuer().size()));
        EXPECT_EQ(back->status, 302);
        const std::string callback = back->get_header_value("Location");
        EXPECT_TRUE(callback.starts_with(url() + "/signin/openid/callback?"));
        return browser.get(callback.substr(url().size()));
    }

    kit::OpenIdProviderDouble provider_{"client-1", "secret-1"};
};

TEST_F(OpenIdPagesTest, AVerifiedAddressSignsIn) {
    provider_.plan({.email = "Grace@Example.com"});
    Browser browser(url());
    auto done = round_trip(browser, "/admin");
    ASSERT_EQ(done->status, 303) << done->body;
    EXPECT_EQ(done->get_header_value("Location"), "/admin");
    // The mixed-case address from the provider shows up lower-cased once signed in.
    EXPECT_NE(browser.get("/")->body.find("grace@example.com"), std::string::npos);
}

TEST_F(OpenIdPagesTest, TokensThatDoNotHoldSignNobodyIn) {
    const struct {
        const char* name;
        kit::TokenPlan plan;
        const char* says;
    } cases[] = {
        {"bad signature", {.foreign_key = true}, "The sign-in token&#39;s signature doesn&#39;t match the provider&#39;s keys"},
        {"wrong audience", {.audience = "client-2"}, "The sign-in token was issued for another service"},
        {"expired", {.lifetime = std::chrono::seconds(-300)}, "The sign-in token has expired"},
        {"unverified e-mail", {.email_verified = false}, "The sign-in provider hasn&#39;t verified your email address"},
    };
    // A fresh browser per case keeps an earlier case's session out of the next. The page shows the
    // message HTML-escaped, hence the &#39; for each apostrophe.
    for (const auto& c : cases) {
        provider_.plan(c.plan);
        Browser browser(url());
        auto refused = round_trip(browser);
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(refused->status, 403) << c.name;
        EXPECT_NE(refused->body.find(c.says), std::string::npos) << c.name;
        EXPECT_EQ(browser.get("/admin")->status, 303) << c.name << ": still signed out";
    }
}

// The callback comes from a sign-in started in the first browser and is opened in a second browser
// with its own session. A 400 with no token issued shows the answer is tied to the starting
// session and checked before any code exchange.
TEST_F(OpenIdPagesTest, AnAnswerMeantForAnotherBrowserSignsNobodyIn) {
    provider_.plan({.email = "grace@example.com"});
    Browser attacker(url());
    attacker.get("/");
    auto leave = attacker.get("/signin/openid");
    httplib::Client at_provider(provider_.issuer());
    auto back = at_provider.Get(leave->get_header_value("Location").substr(provider_.issuer().size()));
    const std::string callback = back->get_header_value("Location").substr(url().size());

    Browser victim(url());
    victim.get("/");
    auto landed = victim.get(callback);
    EXPECT_EQ(landed->status, 400);
    EXPECT_EQ(victim.get("/admin")->status, 303);
    EXPECT_EQ(provider_.tokens_issued(), 0);
}

}  // namespace
}  // namespace corvane::server
