// The pages in this process with a clock the test moves: sign-in links and codes last ten
// minutes, sessions end when they should, and a link used once is used up.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "fixtures/fixtures.h"
#include "server/server_process.h"
#include "server/web/web_browser.h"
#include "kit/temp_folder.h"
#include "web/web_pages.h"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;
using kit::Browser;


class PagesWithClock : public ::testing::Test {
protected:
    PagesWithClock() {
        // The store file lives in this test's temp folder, so each test starts with no accounts,
        // links or sessions.
        store_ = AccountStore::open((folder_.path() / "account.db").string()).value();
        apps_ = catalog_app_source("").value();
        mailer_ = web::mail_folder(folder_.path() / "mail", "Corvane <no-reply@corvane.example>");
        // The public URL is read through server_ only when a page needs it, which is why server_
        // can be built later. The clock lambda returns now_, so a test moves the pages' time just
        // by adding to now_.
        pages_ = web::WebPages::create({.public_url = [this] { return server_->url(); }}, *store_, *mailer_, nullptr,
                                       *apps_, [this] { return now_; })
                     .value();
        // Routes go onto router_ before the server is made from it; pool_ is handed over for the
        // page work.
        pages_->add_routes(router_, pool_);
        server_ = std::make_unique<server::kit::InProcessServer>(router_);
    }

    // The link and the code of the newest sign-in mail.
    std::pair<std::string, std::string> mailed() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder_.path() / "mail")) files.push_back(entry.path());
        // The file names are sorted and the last one is taken as the newest, so this relies on the
        // mail folder naming files in sending order.
        std::sort(files.begin(), files.end());
        const std::string text = fixtures::read_file(files.back());
        const auto link_at = text.find("/signin/link?");
        // 14 is the length of "sign-in page: ", so code_at points at the code itself, which is
        // read as its 7 characters. The link runs from /signin/link? to the end of its line.
        const auto code_at = text.find("sign-in page: ") + 14;
        return {text.substr(link_at, text.find("\r\n", link_at) - link_at), text.substr(code_at, 7)};
    }

    httplib::Result ask(Browser& browser, const std::string& email) {
        // The front page is fetched only for its csrf field; the browser's cookies go with both
        // requests.
        auto form = browser.get("/");
        return browser.post("/signin/email", {{"csrf", Browser::field(form->body, "csrf")}, {"email", email}});
    }

    httplib::Result follow_link(Browser& browser, const std::string& link) {
        // Opening the link only shows a form that holds csrf and the link. The link is spent by
        // the POST that follows.
        auto opened = browser.get(link);
        return browser.post("/signin/link",
                            {{"csrf", Browser::field(opened->body, "csrf")}, {"link", Browser::field(opened->body, "link")}});
    }

    corvane::kit::TempFolder folder_;
    Time now_ = Time(std::chrono::seconds(1'900'000'000));
    std::unique_ptr<AccountStore> store_;
    std::unique_ptr<web::Mailer> mailer_;
    std::unique_ptr<AppSource> apps_;
    std::unique_ptr<web::WebPages> pages_;
    http::Router router_;
    std::unique_ptr<server::kit::InProcessServer> server_;
    // Ends first: its threads hand their last answers to the server's executor, which must
    // still be there.
    boost::asio::thread_pool pool_{2};
};

TEST_F(PagesWithClock, ALinkLastsTenMinutesAndWorksOnce) {
    Browser browser(server_->url());
    ASSERT_EQ(ask(browser, "ada@example.com")->status, 200);
    const auto [link, code] = mailed();
    // Nine minutes is within the ten minutes a link lasts, so the POST answers with a 303
    // redirect.
    now_ += std::chrono::minutes(9);
    auto used = follow_link(browser, link);
    EXPECT_EQ(used->status, 303) << used->body;
    Browser other(server_->url());
    // A fresh browser with no cookies gets 400 for the same link, so a link works once, whoever
    // brings it.
    EXPECT_EQ(follow_link(other, link)->status, 400);

    ASSERT_EQ(ask(browser, "bea@example.com")->status, 200);
    const auto [late_link, late_code] = mailed();
    // Ten minutes and one second after the second mail is just past that link's life.
    now_ += std::chrono::minutes(10) + std::chrono::seconds(1);
    Browser late(server_->url());
    auto refused = follow_link(late, late_link);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("It has expired or was used already."), std::string::npos);
}

TEST_F(PagesWithClock, ACodeLastsTenMinutes) {
    Browser browser(server_->url());
    auto asked = ask(browser, "ada@example.com");
    const std::string csrf = Browser::field(asked->body, "csrf");
    const std::string code = mailed().second;
    // The csrf comes from the page that answered the email POST. Eleven minutes puts the code past
    // its ten.
    now_ += std::chrono::minutes(11);
    auto refused = browser.post("/signin/code", {{"csrf", csrf}, {"email", "ada@example.com"}, {"code", code}});
    EXPECT_EQ(refused->status, 400);
}

TEST_F(PagesWithClock, SessionsEnd) {
    Browser browser(server_->url());
    ask(browser, "ada@example.com");
    follow_link(browser, mailed().first);
    EXPECT_NE(browser.get("/")->body.find("Your account"), std::string::npos);
    // The session still stands 29 days after sign-in and is gone by 31 days, so the front page
    // falls back to the sign-in form.
    now_ += std::chrono::days(29);
    EXPECT_NE(browser.get("/")->body.find("Your account"), std::string::npos);
    now_ += std::chrono::days(2);
    EXPECT_NE(browser.get("/")->body.find("Sign in to Corvane"), std::string::npos);

    // A visitor's form outlives the ten minutes of a code, not the day.
    Browser visitor(server_->url());
    auto form = visitor.get("/");
    now_ += std::chrono::hours(3);
    auto late = visitor.post("/signin/email", {{"csrf", Browser::field(form->body, "csrf")}, {"email", "ada@example.com"}});
    // A stale form gets a 403 with its own message, not the 400 of a spent link or code.
    EXPECT_EQ(late->status, 403);
    EXPECT_NE(late->body.find("This form had expired."), std::string::npos);
}

TEST_F(PagesWithClock, MailsPerAddressAreLimited) {
    Browser browser(server_->url());
    // Five mails to one address pass. The sixth is refused with 429 while another address is still
    // served, and one hour and a second later the first address is served again.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(browser, "ada@example.com")->status, 200) << i;
    EXPECT_EQ(ask(browser, "ada@example.com")->status, 429);
    EXPECT_EQ(ask(browser, "bea@example.com")->status, 200);
    now_ += std::chrono::hours(1) + std::chrono::seconds(1);
    EXPECT_EQ(ask(browser, "ada@example.com")->status, 200);
}

}  // namespace
}  // namespace corvane::server
