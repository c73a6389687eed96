// Signing in on the pages: by a link or short code sent by mail, or through an OpenID provider.
#include <iostream>

#include "support/ascii.h"
#include "web/browser_session.h"
#include "web/cookies.h"
#include "web/form.h"
#include "web/outbound_http.h"
#include "web/page_response.h"
#include "web/secrets.h"
#include "web/web_pages.h"

namespace corvane::server::web {

namespace {

// Letters that cannot be read as each other or as digits.
constexpr std::string_view kCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
// Holds the binding from start_openid until finish_openid reads it; signed_in clears it after a
// callback sign-in.
constexpr std::string_view kOpenIdCookie = "corvane_openid";

// Mail sign-ins asked for one address, and by one client, in an hour.
constexpr std::int64_t kMailsPerAddress = 5;
// Counted per request.client, so one source asking for many different addresses still stops at 20
// an hour.
constexpr std::int64_t kMailsPerClient = 20;
// Short codes tried by one client in 15 minutes, beyond the attempts each code allows.
constexpr std::int64_t kCodesPerClient = 30;

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// People type codes with spaces, dashes and in lower case.
std::string code_letters(std::string_view typed) {
    std::string code;
    // Keeps only letters and upper-cases them, so "bcd-fgh" becomes "BCDFGH". kCodeAlphabet has no
    // digits, so dropping them loses nothing from a real code.
    for (char c : typed) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') code.push_back(c);
    }
    return code;
}

// Only a local path is kept as the place to go after signing in. Anything else becomes empty,
// which signed_in turns into "/".
std::string next_or_home(std::string_view next) { return is_local_path(next) ? std::string(next) : std::string(); }

// The first matching prefix picks the line: "/device" is checked before "/admin", and any other
// next gets the general line.
std::string lead_for(std::string_view next) {
    if (next.starts_with("/device")) return "Sign in to connect Corvane on your Mac.";
    if (next.starts_with("/admin")) return "Sign in to approve requests.";
    return "Sign in with Google or your email to see the tools you may install.";
}

}  // namespace

// Renders the sign-in form for session, carrying its CSRF secret and next so the posting handler
// can check and keep them. The OpenID button is shown only when openid_ is set. set_cookie_header
// passes on a visitor cookie made in this request, so the browser keeps the session whose secret
// the form holds.
http::Response WebPages::sign_in_page(const http::Request& request, const Session& session, const std::string& next,
                                      std::optional<Html> notice_html, std::string email,
                                      std::optional<std::string> set_cookie_header) {
    Page page{.title = "Sign in", .session = session};
    if (set_cookie_header) page.set_cookies.push_back(*set_cookie_header);
    // URL-encoded only for the OpenID link's query string; the form's next field gets it
    // unencoded.
    const std::string next_query = url_encode(next);
    page.content = html("signin", {{"heading", std::string("Sign in to Corvane")},
                                   {"lead", lead_for(next)},
                                   {"notice", notice_html.value_or(Html{})},
                                   {"openid", openid_ ? html("signin.openid", {{"next_query", next_query}}) : Html{}},
                                   {"csrf", session.csrf_secret},
                                   {"next", next},
                                   {"email", std::move(email)}});
    return render(request, page);
}

// Starts a new signed-in session for user_id and sends its cookie with a redirect to next, or to
// "/" when next is empty.
http::Response WebPages::signed_in(const http::Request& request, std::int64_t user_id, const std::string& next) {
    auto session = start_signed_in_session(store_, request, user_id, now_());
    if (!session) return failure(request, session.error());
    std::vector<std::string> cookies{*session->set_cookie};
    // The OpenID attempt is over either way.
    if (request.path.starts_with("/signin/openid")) cookies.push_back(set_cookie(kOpenIdCookie, "", {.secure = request.secure}));
    return redirect(next.empty() ? "/" : next, cookies);
}

http::Response WebPages::ask_for_mail(const http::Request& request) {
    const Form form = Form::parse(request.body());
    const std::string next = next_or_home(form["next"]);
    auto visitor = visitor_session(store_, request, now_());
    if (!visitor) return failure(request, visitor.error());
    const std::string email = to_lower_ascii(trimmed(form["email"]));
    // Shows the sign-in form again under status, keeping the typed email and adding a notice of
    // the given kind.
    auto again = [&](unsigned status, std::string_view kind, std::string_view text) {
        http::Response response = sign_in_page(request, visitor->session, next, notice(kind, text), email, visitor->set_cookie);
        response.result(status);
        return response;
    };
    // A visitor cookie made just now means the browser sent no session, so the posted secret
    // cannot belong to it. That case and a secret mismatch both count as an expired form.
    if (visitor->set_cookie || !csrf_matches(visitor->session, form["csrf"]))
        return again(403, "error", "This form had expired. Please try again.");
    if (!is_mail_address(email)) return again(400, "error", "That doesn't look like an email address.");

    // Both limits must pass: 5 per address and 20 per client within an hour. A store error stops
    // the request with the 500 page.
    for (const auto& [bucket, who, limit] : {std::tuple{"signin-mail-address", email, kMailsPerAddress},
                                             std::tuple{"signin-mail-client", request.client.to_string(), kMailsPerClient}}) {
        auto allowed = within_limit(bucket, who, limit, std::chrono::hours(1));
        if (!allowed) return failure(request, allowed.error());
        if (!*allowed) return again(429, "error", "Too many sign-in emails were asked for. Wait a while and try again.");
    }

    // The link token (32 random bytes) and the six-letter code are saved together for email. The
    // mail offers both, and either one finishes the sign-in.
    const std::string link = random_token();
    const std::string code = random_code(6, kCodeAlphabet);
    if (auto saved = store_.create_email_code(email, link, code, now_()); !saved) return failure(request, saved.error());
    // public_url() has already dropped its trailing slashes, so the path joins without a double
    // slash.
    std::string address = public_url() + "/signin/link?link=" + link;
    if (!next.empty()) address += "&next=" + url_encode(next);
    // The code is shown as three letters, a dash and three more, e.g. "BCD-FGH"; code_letters
    // drops the dash when it is typed back.
    const MailMessage mail{
        .to = email,
        .subject = "Sign in to Corvane",
        .text = "Hello,\n\nTo sign in to Corvane, open this link:\n\n" + address +
                "\n\nOr enter this code on the sign-in page: " + code.substr(0, 3) + "-" + code.substr(3) +
                "\n\nThe link and the code work once, within 10 minutes. If you didn't ask to sign in, you can "
                "ignore this email.\n",
    };
    // A failed send is logged and the form is shown again with 503 instead of the check-your-email
    // page.
    if (auto sent = mailer_.send(mail); !sent) {
        std::cerr << "web: sign-in mail: " << error_text(sent.error()) << "\n";
        return again(503, "error", "We couldn't send the email. Try again in a moment.");
    }

    // The code page gets the address, the session's secret and next, so a typed code can be
    // checked and matched to its address in use_code.
    Page page{.title = "Check your email", .session = visitor->session};
    page.content = html("signin.check_email", {{"email", email},
                                               {"notice", Html{}},
                                               {"csrf", visitor->session.csrf_secret},
                                               {"next", next},
                                               {"next_query", url_encode(next)}});
    return render(request, page);
}

http::Response WebPages::open_link(const http::Request& request) {
    // Opening the link only shows a button: mail scanners that fetch every link would
    // otherwise use it up before the person does.
    const Form query = Form::parse(request.query);
    auto visitor = visitor_session(store_, request, now_());
    if (!visitor) return failure(request, visitor.error());
    Page page{.title = "Finish signing in", .session = visitor->session};
    // A first visit gets its visitor cookie here, so the button's form carries a secret that
    // matches the browser's session.
    if (visitor->set_cookie) page.set_cookies.push_back(*visitor->set_cookie);
    page.content = html("signin.link", {{"csrf", visitor->session.csrf_secret},
                                        {"next", next_or_home(query["next"])},
                                        {"link", query["link"]}});
    return render(request, page);
}

http::Response WebPages::use_link(const http::Request& request) {
    const Form form = Form::parse(request.body());
    // false: any session with a matching secret may post, since the person is not signed in yet.
    auto session = form_session(request, form, false, "Open the link from your email again.");
    if (!session) return std::move(session.error());
    auto email = store_.use_email_link(form["link"], now_());
    if (!email) return failure(request, email.error());
    // The store found no address for this token; only a store fault leads to the 500 page above.
    if (!*email)
        return message(request, 400, "This link can't be used",
                       "It has expired or was used already. Ask for a new sign-in email.");
    auto user = store_.sign_in_user(**email, now_());
    if (!user) return failure(request, user.error());
    return signed_in(request, user->id, next_or_home(form["next"]));
}

http::Response WebPages::use_code(const http::Request& request) {
    const Form form = Form::parse(request.body());
    const std::string next = next_or_home(form["next"]);
    const std::string email = to_lower_ascii(trimmed(form["email"]));
    auto session = form_session(request, form, false, "Go back to sign in and ask for a new email.");
    if (!session) return std::move(session.error());
    // Shows the code page again with the typed address kept, so the person can try another code.
    auto again = [&](unsigned status, std::string_view text) {
        Page page{.status = status, .title = "Check your email", .session = *session};
        page.content = html("signin.check_email", {{"email", email},
                                                   {"notice", notice("error", text)},
                                                   {"csrf", session->csrf_secret},
                                                   {"next", next},
                                                   {"next_query", url_encode(next)}});
        return render(request, page);
    };
    // The per-client count is checked before the code is looked up, so past 30 tries in 15 minutes
    // no code is compared at all.
    auto allowed = within_limit("signin-code-client", request.client.to_string(), kCodesPerClient, std::chrono::minutes(15));
    if (!allowed) return failure(request, allowed.error());
    if (!*allowed) return again(429, "Too many codes were tried. Wait a few minutes and try again.");
    // The typed code is reduced to upper-case letters first, e.g. " bcd fgh " becomes "BCDFGH".
    auto matched = store_.use_email_code(email, code_letters(form["code"]), now_());
    if (!matched) return failure(request, matched.error());
    if (!*matched) return again(400, "That code didn't work. Check the email, or ask for a new one if it's older than 10 minutes.");
    // Signs in the address from the form, trimmed and lower-cased just as ask_for_mail saved it.
    auto user = store_.sign_in_user(email, now_());
    if (!user) return failure(request, user.error());
    return signed_in(request, user->id, next);
}

// Saves a new attempt's nonce and code verifier under its state, sends the browser to the
// provider, and sets the binding cookie that finish_openid checks.
http::Response WebPages::start_openid(const http::Request& request) {
    if (!openid_) return message(request, 404, "Not available", "This server signs in by email only.");
    const std::string next = next_or_home(Form::parse(request.query)["next"]);
    const OpenIdAttempt attempt = new_openid_attempt();
    if (auto saved = store_.save_login_state(attempt.state, {.nonce = attempt.nonce, .code_verifier = attempt.code_verifier},
                                             now_());
        !saved)
        return failure(request, saved.error());
    auto url = openid_->authorization_url(attempt, public_url() + "/signin/openid/callback");
    if (!url) {
        std::cerr << "web: OpenID: " << error_text(url.error()) << "\n";
        return message(request, 502, "Couldn't sign in with Google", url.error().message() + ". Try again in a moment.");
    }
    // Ties the provider's answer to this browser: someone else's answer, sent here, signs
    // nobody in. Holds where to go afterwards too.
    const std::string binding = attempt.state + "." + base64url_encode(next);
    // The binding is state, a dot, then next in base64url; for next "/admin" that is state +
    // ".L2FkbWlu". base64url never yields a dot, and finish_openid splits at the first one. The
    // cookie lasts 10 minutes.
    return redirect(*url, {set_cookie(kOpenIdCookie, binding, {.max_age = std::chrono::minutes(10), .secure = request.secure})});
}

// Checks the callback against this browser's cookie, then looks up the saved attempt, lets the
// provider check the code, and signs in the address it returns.
http::Response WebPages::finish_openid(const http::Request& request) {
    if (!openid_) return message(request, 404, "Not available", "This server signs in by email only.");
    const Form query = Form::parse(request.query);
    // The provider reports an error parameter when the person declines, so no code is exchanged.
    if (query.has("error"))
        return message(request, 400, "Sign-in was cancelled", "Nothing changed. You can try again from the sign-in page.");
    const std::string binding =
        cookie_value(request.header(http::beast_http::field::cookie), kOpenIdCookie).value_or("");
    // A missing cookie gives an empty binding with no dot, which the check below refuses. The
    // states are compared in constant time, and an empty state in the query is refused as well.
    const auto dot = binding.find('.');
    const std::string state = binding.substr(0, dot);
    if (dot == std::string::npos || query["state"].empty() || !constant_time_equal(state, query["state"]))
        return message(request, 400, "This sign-in didn't start here",
                       "Start again from the sign-in page in this browser.");
    // next came back from the browser, so it is checked again. Undecodable text becomes empty,
    // which ends at "/".
    const std::string next = next_or_home(base64url_decode(binding.substr(dot + 1)).value_or(""));
    // Asked only after the states match; an empty answer means no saved attempt for this state,
    // shown as expired.
    auto login = store_.take_login_state(state, now_());
    if (!login) return failure(request, login.error());
    if (!*login) return message(request, 400, "This sign-in expired", "Start again from the sign-in page.");
    auto claims = openid_->finish(query["code"],
                                  {.state = state, .nonce = (*login)->nonce, .code_verifier = (*login)->code_verifier},
                                  public_url() + "/signin/openid/callback", std::chrono::system_clock::time_point(now_().time_since_epoch()));
    if (!claims) {
        std::cerr << "web: OpenID: " << error_text(claims.error()) << "\n";
        return message(request, 403, "Couldn't sign in with Google", claims.error().message() + ".");
    }
    // Lower-cased like typed addresses, so mail and OpenID sign-ins reach the same user.
    const std::string email = to_lower_ascii(claims->email);
    if (!is_mail_address(email))
        return message(request, 403, "Couldn't sign in with Google", "The provider sent an unusable email address.");
    auto user = store_.sign_in_user(email, now_());
    if (!user) return failure(request, user.error());
    return signed_in(request, user->id, next);
}

// Needs only a session with a matching secret; the clearing cookie from end_browser_session goes
// with the redirect home.
http::Response WebPages::sign_out(const http::Request& request) {
    const Form form = Form::parse(request.body());
    auto session = form_session(request, form, false, "Go back, reload the page and try again.");
    if (!session) return std::move(session.error());
    auto cleared = end_browser_session(store_, request);
    if (!cleared) return failure(request, cleared.error());
    return redirect("/", {*cleared});
}

}  // namespace corvane::server::web
