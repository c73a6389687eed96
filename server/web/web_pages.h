// The account pages a person opens in the browser: "/" to sign in and see the account, "/device"
// to let the launcher sign in, "/admin" to decide requests and manage people and devices, the
// sign-in roads behind them, and their style sheets.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "http/router.h"
#include "storage/account_store.h"
#include "support/error.h"
#include "api/app_ids.h"
#include "web/form.h"
#include "web/html.h"
#include "web/mail.h"
#include "web/openid_provider.h"

namespace corvane::server::web {

struct WebSettings {
    // The server's address as browsers reach it, known once the server listens.
    std::function<std::string()> public_url{};
};

class WebPages {
public:
    // Everything passed in must outlive the pages. `openid` is null when "Continue with Google"
    // is not set up. The handlers block on the store and the mail, so they run on `pool`.
    [[nodiscard]] static Result<std::unique_ptr<WebPages>> create(WebSettings settings, AccountStore& store,
                                                                  Mailer& mailer, OpenIdProvider* openid,
                                                                  const AppSource& apps, std::function<Time()> now);

    void add_routes(http::Router& router, boost::asio::thread_pool& pool);

    // The handlers, answering at once (on a worker thread).
    http::Response home(const http::Request& request);
    http::Response ask_for_mail(const http::Request& request);
    http::Response open_link(const http::Request& request);
    http::Response use_link(const http::Request& request);
    http::Response use_code(const http::Request& request);
    http::Response start_openid(const http::Request& request);
    http::Response finish_openid(const http::Request& request);
    http::Response sign_out(const http::Request& request);
    http::Response revoke_token(const http::Request& request);
    http::Response device(const http::Request& request);
    http::Response decide_device(const http::Request& request);
    http::Response admin(const http::Request& request);
    http::Response decide_request(const http::Request& request);

private:
    WebPages(WebSettings settings, AccountStore& store, Mailer& mailer, OpenIdProvider* openid,
             const AppSource& apps, std::function<Time()> now, Templates templates);

    struct Page {
        unsigned status = 200;
        std::string title{};
        std::string width = "narrow";  // or "wide"
        Html content{};
        std::optional<Session> session{};  // signed in: the account corner
        std::vector<std::string> set_cookies{};
    };
    http::Response render(const http::Request& request, const Page& page);
    http::Response sign_in_page(const http::Request& request, const Session& session, const std::string& next,
                                std::optional<Html> notice, std::string email = {},
                                std::optional<std::string> set_cookie = {});
    http::Response signed_in(const http::Request& request, std::int64_t user_id, const std::string& next);
    http::Response failure(const http::Request& request, const Error& error);
    // The session a posted form belongs to: it must carry that session's secret (and, when
    // `signed_in`, the session must be a signed-in one). Otherwise the answer to send, with
    // `hint` telling the person what to do.
    std::expected<Session, http::Response> form_session(const http::Request& request, const Form& form, bool signed_in,
                                                        const std::string& hint);
    http::Response message(const http::Request& request, unsigned status, const std::string& title,
                           const std::string& text, const std::optional<Session>& session = {});
    Html notice(std::string_view kind, std::string_view text) const;
    // A list of rows, or `none` in its place when there are no rows.
    Html rows_or(const Html& rows, std::string_view none) const;
    // The button that signs the device with `token_id` out, then sends the browser to `back`.
    Html revoke_form(const Session& session, std::int64_t token_id, std::string_view back,
                     std::string_view label) const;
    // A form that posts `subject` with one of two decisions: {value, button label} each.
    using Choice = std::pair<std::string_view, std::string_view>;
    Html decision_form(std::string_view action, std::string_view form_class, const Session& session,
                       std::string_view subject, std::string_view value, std::string_view button_size, Choice refuse,
                       Choice accept) const;
    Html html(std::string_view name, const TemplateVars& vars) const;
    std::string public_url() const;
    [[nodiscard]] Result<bool> within_limit(std::string_view what, std::string_view who, std::int64_t limit,
                                            std::chrono::seconds window);

    WebSettings settings_;
    AccountStore& store_;
    Mailer& mailer_;
    OpenIdProvider* openid_;
    const AppSource& apps_;
    std::function<Time()> now_;
    Templates templates_;
};

}  // namespace corvane::server::web
