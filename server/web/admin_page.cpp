// "/admin": pending requests to approve or deny, people with their flags and grants, and every
// signed-in device to revoke. Administrators only.
#include <iostream>

#include "web/browser_session.h"
#include "web/day_text.h"
#include "web/form.h"
#include "web/page_response.h"
#include "web/web_pages.h"

namespace corvane::server::web {

namespace {

// Notices after a decision come from this fixed list, so the address bar cannot put words on
// the page.
std::optional<std::pair<std::string_view, std::string_view>> admin_notice(std::string_view key) {
    // A key not in this list gives no notice at all, so "?notice=hello" shows nothing.
    if (key == "approved") return std::pair{"success", "Approved. We emailed them."};
    if (key == "denied") return std::pair{"success", "Declined. We emailed them."};
    if (key == "unmailed") return std::pair{"error", "Decided, but the email to them couldn't be sent."};
    if (key == "gone") return std::pair{"info", "That request was decided already."};
    if (key == "revoked") return std::pair{"success", "That device is signed out."};
    return std::nullopt;
}

// Accepts 1 to 18 ASCII digits, so std::stoll never sees a sign or a number past the int64 limit;
// "007" gives 7.
std::optional<std::int64_t> number(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

}  // namespace

http::Response WebPages::admin(const http::Request& request) {
    auto session = find_browser_session(store_, request, now_());
    if (!session) return failure(request, session.error());
    // No session, or a session without a user, goes to sign-in, which comes back here through
    // next=/admin.
    if (!*session || !(*session)->user) return redirect("/?next=/admin");
    const Session& me = **session;
    // A person who is signed in but not an administrator gets a 403 page before any store lookup.
    if (!me.user->admin)
        return message(request, 403, "For administrators only",
                       "Ask an administrator of Corvane if you need access to a tool.", me);
    // Each failed lookup stops the page with an error response.
    auto pending = store_.pending_requests();
    if (!pending) return failure(request, pending.error());
    auto users = store_.list_users();
    if (!users) return failure(request, users.error());
    auto tokens = store_.all_tokens();
    if (!tokens) return failure(request, tokens.error());

    const auto apps = apps_.app_ids();
    Html requests;
    // Each request row carries a form that posts its id to /admin/requests with a deny or approve
    // decision, which decide_request handles.
    for (const PendingRequest& pending_request : *pending)
        requests += html("admin.request",
                         {{"email", pending_request.email},
                          {"name", apps->name_of(pending_request.app_id)},
                          {"when", "Asked " + day_text(pending_request.created)},
                          {"note", pending_request.note.empty() ? Html{}
                                                                : html("admin.note", {{"text", pending_request.note}})},
                          {"decide", decision_form("/admin/requests", "row__action actions", me, "id",
                                                   std::to_string(pending_request.id), " btn--sm",
                                                   {"deny", "Deny"}, {"approve", "Approve"})}});
    Html people;
    for (const UserWithGrants& person : *users) {
        Html flags;
        // Admin is shown before All tools when a person has both.
        if (person.user.admin) flags += html("admin.flag", {{"kind", std::string("info")}, {"text", std::string("Admin")}});
        if (person.user.all) flags += html("admin.flag", {{"kind", std::string("success")}, {"text", std::string("All tools")}});
        Html grants;
        for (const std::string& app : person.apps) grants += html("admin.grant", {{"name", apps->name_of(app)}});
        people += html("admin.user", {{"email", person.user.email}, {"flags", flags}, {"grants", grants}});
    }
    Html devices;
    for (const TokenInfo& token : *tokens)
        devices += html("admin.token", {{"email", token.email},
                                        {"label", token.label},
                                        {"created", day_text(token.created)},
                                        {"last_used", day_text(token.last_used)},
                                        {"revoke", revoke_form(me, token.id, "/admin", "Revoke")}});
    // The notice key comes from the address, but it shows only when admin_notice knows it.
    const auto shown = admin_notice(Form::parse(request.query)["notice"]);
    Page page{.title = "Administration", .width = "wide", .session = me};
    page.content = html("admin", {{"notice", shown ? notice(shown->first, shown->second) : Html{}},
                                  {"pending", rows_or(requests, "No requests are waiting.")},
                                  {"users", rows_or(people, "Nobody has signed in yet.")},
                                  {"tokens", rows_or(devices, "No device is signed in.")}});
    return render(request, page);
}

http::Response WebPages::decide_request(const http::Request& request) {
    const Form form = Form::parse(request.body());
    // As on the account page, the error is itself the response.
    auto session = form_session(request, form, true, "Go back, reload the page and try again.");
    if (!session) return std::move(session.error());
    const Session& me = *session;
    // The administrator check is repeated here because this handler can be reached by posting the
    // form directly, without the /admin page.
    if (!me.user->admin)
        return message(request, 403, "For administrators only",
                       "Ask an administrator of Corvane if you need access to a tool.", me);
    const std::string decision = form["decision"];
    const auto id = number(form["id"]);
    // Anything other than exactly "approve" or "deny", or an id that number rejects, changes
    // nothing and answers 400.
    if (!id || (decision != "approve" && decision != "deny"))
        return message(request, 400, "Nothing was decided", "Choose Approve or Deny.", me);
    // An empty result means the store had nothing left to decide for that id, and the
    // administrator goes back with the "gone" notice.
    auto decided = store_.decide_request(*id, decision == "approve", me.user->id, now_());
    if (!decided) return failure(request, decided.error());
    if (!*decided) return redirect("/admin?notice=gone");

    // The launcher promised "You'll get an email when … is approved".
    const std::string name = apps_.app_ids()->name_of((*decided)->app_id);
    // The wording follows the state the store recorded, not the decision sent in the form.
    const bool approved = (*decided)->state == RequestState::approved;
    const MailMessage mail{
        .to = (*decided)->email,
        .subject = approved ? "You can now install " + name : "Your request for " + name,
        .text = approved ? "Hello,\n\nYour request for " + name +
                               " was approved. Open Corvane on your Mac to install it.\n"
                         : "Hello,\n\nYour request for " + name +
                               " was declined. If you think this is a mistake, ask an administrator of Corvane.\n",
    };
    // The decision is already stored when the mail fails and stays in place. The failure goes to
    // standard error, and the page shows the unmailed notice.
    if (auto sent = mailer_.send(mail); !sent) {
        std::cerr << "web: decision mail: " << error_text(sent.error()) << "\n";
        return redirect("/admin?notice=unmailed");
    }
    return redirect(approved ? "/admin?notice=approved" : "/admin?notice=denied");
}

}  // namespace corvane::server::web
