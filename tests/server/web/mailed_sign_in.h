// A person signing in on the pages by e-mail: the form on a page, the link in the newest mail
// the server wrote to its mail folder for them, and the button on the link's page.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "server/web/web_browser.h"

namespace corvane::server::kit {

// The path and query of the sign-in link in the newest mail to `email`; "" when there is none.
inline std::string mailed_sign_in_link(const std::filesystem::path& mail_dir, const std::string& email) {
    std::vector<std::filesystem::path> mails;
    if (std::filesystem::exists(mail_dir))
        for (const auto& entry : std::filesystem::directory_iterator(mail_dir))
            if (entry.path().extension() == ".eml") mails.push_back(entry.path());
    // The files are named so that the newest sorts last.
    std::sort(mails.rbegin(), mails.rend());
    for (const auto& mail : mails) {
        const std::string text = fixtures::read_file(mail);
        if (text.find("To: <" + email + ">") == std::string::npos) continue;
        const auto at = text.find("/signin/link?");
        if (at == std::string::npos) continue;
        return text.substr(at, text.find("\r\n", at) - at);
    }
    return {};
}

// Signs `browser` in as `email`, starting on `page` of a server writing its mail to `mail_dir`;
// answers where the server then sent the browser.
inline std::string sign_in_by_mail(Browser& browser, const std::filesystem::path& mail_dir, const std::string& email,
                                   const std::string& page = "/") {
    auto form = browser.get(page);
    EXPECT_TRUE(form);
    if (!form) return {};
    auto asked = browser.post("/signin/email", {{"csrf", Browser::field(form->body, "csrf")},
                                               {"next", Browser::field(form->body, "next")},
                                               {"email", email}});
    EXPECT_EQ(asked->status, 200) << asked->body;
    const std::string link = mailed_sign_in_link(mail_dir, email);
    EXPECT_FALSE(link.empty()) << "no sign-in mail to " << email;
    auto opened = browser.get(link);
    EXPECT_EQ(opened->status, 200);
    auto used = browser.post("/signin/link", {{"csrf", Browser::field(opened->body, "csrf")},
                                             {"next", Browser::field(opened->body, "next")},
                                             {"link", Browser::field(opened->body, "link")}});
    EXPECT_EQ(used->status, 303) << used->body;
    return used->get_header_value("Location");
}

}  // namespace corvane::server::kit
