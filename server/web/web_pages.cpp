/*
 * Builds the browser pages from HTML templates embedded in the server and routes each page to its
 * handler. create reads every embedded ".html" file, names it by its path and parses them all
 * before constructing WebPages. add_routes puts the page handlers on the worker pool and answers
 * the style files directly. The private helpers fill template pieces, wrap pages in the layout,
 * turn errors into plain pages, and check posted forms against the browser session and against
 * rate limits.
 */
#include "web/web_pages.h"

#include <iostream>
#include <span>
#include <tuple>

#include "api/rate_limit.h"
#include "support/embedded_file.h"
#include "web/browser_session.h"
#include "web/page_response.h"
#include "web/secrets.h"

namespace corvane {
std::span<const EmbeddedFile> embedded_server_pages();
}  // namespace corvane

namespace corvane::server::web {

namespace verb = http::beast_http;

Result<std::unique_ptr<WebPages>> WebPages::create(WebSettings settings, AccountStore& store, Mailer& mailer,
                                                   OpenIdProvider* openid, const AppSource& apps,
                                                   std::function<Time()> now) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const EmbeddedFile& file : embedded_server_pages()) {
        if (!file.path.ends_with(".html")) continue;
        // Cuts the first character and the ".html" suffix, so "/signin.html" becomes the name
        // "signin".
        std::string name(file.path.substr(1, file.path.size() - 1 - std::string_view(".html").size()));
        files.emplace_back(std::move(name), std::string(file.text()));
    }
    // A parse error stops creation, so a built WebPages always holds parsed templates.
    auto templates = Templates::parse(files);
    if (!templates) return fail(templates.error());
    // The constructor is private, so create, which supplies the parsed templates, is the only way
    // to make one.
    return std::unique_ptr<WebPages>(
        new WebPages(std::move(settings), store, mailer, openid, apps, std::move(now), std::move(*templates)));
}

WebPages::WebPages(WebSettings settings, AccountStore& store, Mailer& mailer, OpenIdProvider* openid,
                   const AppSource& apps, std::function<Time()> now, Templates templates)
    : settings_(std::move(settings)),
      store_(store),
      mailer_(mailer),
      openid_(openid),
      apps_(apps),
      now_(std::move(now)),
      templates_(std::move(templates)) {}

void WebPages::add_routes(http::Router& router, boost::asio::thread_pool& pool) {
    using Handler = http::Response (WebPages::*)(const http::Request&);
    // Handlers are member pointers, so one table lists every page route with its method.
    const std::tuple<verb::verb, const char*, Handler> pages[] = {
        {verb::verb::get, "/", &WebPages::home},
        {verb::verb::post, "/signin/email", &WebPages::ask_for_mail},
        {verb::verb::get, "/signin/link", &WebPages::open_link},
        {verb::verb::post, "/signin/link", &WebPages::use_link},
        {verb::verb::post, "/signin/code", &WebPages::use_code},
        {verb::verb::get, "/signin/openid", &WebPages::start_openid},
        {verb::verb::get, "/signin/openid/callback", &WebPages::finish_openid},
        {verb::verb::post, "/signout", &WebPages::sign_out},
        {verb::verb::post, "/tokens/revoke", &WebPages::revoke_token},
        {verb::verb::get, "/device", &WebPages::device},
        {verb::verb::post, "/device", &WebPages::decide_device},
        {verb::verb::get, "/admin", &WebPages::admin},
        {verb::verb::post, "/admin/requests", &WebPages::decide_request},
    };
    // The store and the mail block; the event loop must not wait on them.
    for (const auto& [method, path, handler] : pages)
        router.route(method, path,
                     http::on_pool(pool, [this, handler](const http::Request& request) { return (this->*handler)(request); }));
    // These six paths are answered by static_file on the calling thread, without the pool.
    const http::Answer files = [](const http::Request& request) { return static_file(request); };
    router.route(verb::verb::get, "/styles/tokens.css", files);
    router.route(verb::verb::get, "/styles/base.css", files);
    router.route(verb::verb::get, "/styles/components.css", files);
    router.route(verb::verb::get, "/styles/pages.css", files);
    router.route(verb::verb::get, "/assets/corvane-mark.svg", files);
    router.route(verb::verb::get, "/assets/corvane-wordmark.png", files);
}

Html WebPages::html(std::string_view name, const TemplateVars& vars) const {
    auto rendered = templates_.render(name, vars);
    // The templates are ours and tested page by page; a hole left unfilled is a fault here,
    // shown in place rather than taking the page down.
    if (!rendered) {
        std::cerr << "web: " << error_text(rendered.error()) << "\n";
        return {};
    }
    return std::move(*rendered);
}

Html WebPages::notice(std::string_view kind, std::string_view text) const {
    // kind doubles as the style name and picks the role: "error" is announced as an alert, any
    // other kind as a status.
    return html("signin.notice", {{"kind", std::string(kind)},
                                  {"role", std::string(kind == "error" ? "alert" : "status")},
                                  {"text", std::string(text)}});
}

Html WebPages::rows_or(const Html& rows, std::string_view none) const {
    // Empty row markup picks the "home.empty" line showing none; otherwise the rows fill
    // "home.list".
    return rows.markup.empty() ? html("home.empty", {{"text", std::string(none)}}) : html("home.list", {{"items", rows}});
}

Html WebPages::revoke_form(const Session& session, std::int64_t token_id, std::string_view back,
                           std::string_view label) const {
    return html("forms.revoke", {{"csrf", session.csrf_secret},
                                 {"id", std::to_string(token_id)},
                                 {"back", std::string(back)},
                                 {"label", std::string(label)}});
}

Html WebPages::decision_form(std::string_view action, std::string_view form_class, const Session& session,
                             std::string_view subject, std::string_view value, std::string_view button_size,
                             Choice refuse, Choice accept) const {
    return html("forms.decide", {{"action", std::string(action)},
                                 {"class", std::string(form_class)},
                                 {"csrf", session.csrf_secret},
                                 {"subject", std::string(subject)},
                                 {"value", std::string(value)},
                                 {"size", std::string(button_size)},
                                 {"refuse", std::string(refuse.first)},
                                 {"refuse_label", std::string(refuse.second)},
                                 {"accept", std::string(accept.first)},
                                 {"accept_label", std::string(accept.second)}});
}

// The account corner is filled only for a session with a user, and it carries that session's
// secret so its form can post. The page is then placed in the layout and sent with its status and
// cookies.
http::Response WebPages::render(const http::Request&, const Page& page) {
    Html account;
    if (page.session && page.session->user) {
        const User& user = *page.session->user;
        account = html("layout.signed_in", {{"email", user.email},
                                            {"admin_link", user.admin ? html("layout.admin_link", {}) : Html{}},
                                            {"csrf", page.session->csrf_secret}});
    }
    const Html document = html("layout", {{"title", page.title},
                                          {"width", page.width},
                                          {"account", account},
                                          {"content", page.content}});
    return html_response(page.status, document.markup, page.set_cookies);
}

http::Response WebPages::message(const http::Request& request, unsigned status, const std::string& title,
                                 const std::string& text, const std::optional<Session>& session) {
    Page page{.status = status, .title = title, .session = session};
    // Statuses below 400 are styled as success and the rest as error. The link always leads to
    // "/", and its wording depends on whether a user is signed in.
    page.content = html("message", {{"kind", std::string(status < 400 ? "success" : "error")},
                                    {"title", title},
                                    {"text", text},
                                    {"link", std::string("/")},
                                    {"link_text", std::string(session && session->user ? "Back to your account"
                                                                                       : "Back to sign in")}});
    return render(request, page);
}

http::Response WebPages::failure(const http::Request& request, const Error& error) {
    // The cause stays in the server's log; the person is told in plain words.
    std::cerr << "web: " << request.path << ": " << error_text(error) << "\n";
    return message(request, 500, "Something went wrong",
                   "The account server had a problem. Try again in a moment.");
}

std::string WebPages::public_url() const {
    std::string url = settings_.public_url();
    while (url.ends_with('/')) url.pop_back();
    return url;
}

std::expected<Session, http::Response> WebPages::form_session(const http::Request& request, const Form& form,
                                                              bool signed_in, const std::string& hint) {
    // A store error gives the 500 page. No session, a missing user when signed_in is asked for, or
    // a wrong secret gives a 403 with hint, shown with whatever session was found.
    auto session = find_browser_session(store_, request, now_());
    if (!session) return std::unexpected(failure(request, session.error()));
    if (!*session || (signed_in && !(*session)->user) || !csrf_matches(**session, form["csrf"]))
        return std::unexpected(message(request, 403, "This page had expired", hint, *session));
    return std::move(**session);
}

Result<bool> WebPages::within_limit(std::string_view what, std::string_view who, std::int64_t limit,
                                    std::chrono::seconds window) {
    // Passes now_() so the window is measured by the same clock as the rest of the pages.
    return within_rate_limit(store_, what, who, limit, window, now_());
}

}  // namespace corvane::server::web
