// "/": the signed-in person's account (or the sign-in form), and signing devices out.
#include <algorithm>

#include "web/browser_session.h"
#include "web/day_text.h"
#include "web/form.h"
#include "web/page_response.h"
#include "web/web_pages.h"

namespace corvane::server::web {

namespace {

// The launcher's badge colours: waiting, done, refused.
std::string state_badge(RequestState state) {
    // Each state gets one of the launcher's badge classes; the return after the switch covers a
    // value outside the three named states.
    switch (state) {
    case RequestState::pending: return "warning";
    case RequestState::approved: return "success";
    case RequestState::denied: return "danger";
    }
    return "neutral";
}

std::string state_text(RequestState state) {
    switch (state) {
    case RequestState::pending: return "Waiting for approval";
    case RequestState::approved: return "Approved";
    case RequestState::denied: return "Declined";
    }
    return "";
}

// Accepts only plain ASCII digits with no sign. At most 18 digits keeps the value below the int64
// limit: 18 nines is about 1e18, against about 9.2e18. "42" gives 4*10+2 = 42, while "" or "-1"
// give nothing.
std::optional<std::int64_t> id_field(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

}  // namespace

http::Response WebPages::home(const http::Request& request) {
    auto visitor = visitor_session(store_, request, now_());
    if (!visitor) return failure(request, visitor.error());
    if (!visitor->session.user) {
        // The next address is kept only when is_local_path accepts it; otherwise the sign-in form
        // gets an empty one.
        const std::string next = Form::parse(request.query)["next"];
        return sign_in_page(request, visitor->session, is_local_path(next) ? next : std::string(), std::nullopt, {},
                            visitor->set_cookie);
    }
    const Session& session = visitor->session;
    const User& user = *session.user;
    // Any failed lookup ends the page with an error response before anything is drawn.
    auto grants = store_.grants(user.id);
    if (!grants) return failure(request, grants.error());
    auto requests = store_.user_requests(user.id);
    if (!requests) return failure(request, requests.error());
    auto tokens = store_.user_tokens(user.id);
    if (!tokens) return failure(request, tokens.error());

    const auto apps = apps_.app_ids();
    std::vector<std::string> names;
    // Holds the names of the apps that may_install allows for this user and their grants. They are
    // sorted by byte value, so "Zeta" comes before "alpha".
    for (const std::string& id : apps->may_install(user, *grants)) names.push_back(apps->name_of(id));
    std::sort(names.begin(), names.end());
    Html tools;
    for (const std::string& name : names) tools += html("home.tool", {{"name", name}});
    Html request_rows;
    for (const auto& [app_id, state] : *requests)
        request_rows += html("home.request", {{"name", apps->name_of(app_id)},
                                              {"state", state_badge(state)},
                                              {"state_text", state_text(state)}});
    Html devices;
    for (const TokenInfo& token : *tokens)
        devices += html("home.device", {{"label", token.label},
                                        {"created", day_text(token.created)},
                                        {"last_used", day_text(token.last_used)},
                                        {"revoke", revoke_form(session, token.id, "/", "Sign out")}});

    Page page{.title = "Your account", .width = "wide", .session = session};
    // When both flags are set, administrator wins.
    const std::string role = user.admin ? " · administrator" : user.all ? " · every tool" : "";
    page.content = html(
        "home",
        {{"email", user.email},
         {"role", role},
         {"notice", Form::parse(request.query)["notice"] == "revoked" ? notice("success", "That device is signed out.")
                                                                      : Html{}},
         {"tools", tools.markup.empty()
                       ? html("home.empty", {{"text", std::string("None yet. Ask for a tool in Corvane on your Mac: "
                                                                  "you'll get an email when it's approved.")}})
                       : html("home.tools", {{"items", tools}})},
         {"requests", rows_or(request_rows, "You haven't asked for any tools.")},
         {"devices", rows_or(devices, "No device is signed in. Sign in from Corvane on your Mac.")}});
    return render(request, page);
}

http::Response WebPages::revoke_token(const http::Request& request) {
    const Form form = Form::parse(request.body());
    auto session = form_session(request, form, true, "Go back, reload the page and try again.");
    // The error from form_session is already a response and is returned as it is.
    if (!session) return std::move(session.error());
    // A missing or non-numeric id skips the store and counts as nothing revoked, which leads to
    // the 404 message.
    const auto id = id_field(form["id"]);
    // The store lets owners and administrators revoke; anyone else's request changes nothing.
    auto revoked = id ? store_.revoke_token(*id, session->user->id) : Result<bool>(false);
    if (!revoked) return failure(request, revoked.error());
    if (!*revoked)
        return message(request, 404, "Nothing to sign out", "That device was signed out already.", *session);
    // Only a back value of exactly "/admin" returns there; any other value returns to "/".
    return redirect(form["back"] == "/admin" ? "/admin?notice=revoked" : "/?notice=revoked");
}

}  // namespace corvane::server::web
