// "/device": the browser half of the launcher's device sign-in. The signed-in person sees the
// code their Mac shows and allows or denies it.
#include "api/device_sign_in.h"
#include "api/random_secret.h"
#include "web/browser_session.h"
#include "web/form.h"
#include "web/outbound_http.h"
#include "web/page_response.h"
#include "web/web_pages.h"

namespace corvane::server::web {

namespace {

// Codes tried in 15 minutes, by one browser session and by one client address. A code has
// 20^8 values and lives 15 minutes: at these rates guessing one is hopeless.
constexpr std::int64_t kCodesPerSession = 10;
// The client limit is higher than the session limit because one address can be shared by several
// browsers.
constexpr std::int64_t kCodesPerClient = 30;
constexpr std::chrono::minutes kCodeWindow{15};

}  // namespace

// Shows the code entry form. When the query carries a code, it checks that code against the rate
// limits and the store, then shows a confirm page whose form posts back to /device.
http::Response WebPages::device(const http::Request& request) {
    // The code is read from the query string, so a link ending in ?code= arrives with the code
    // filled in.
    const std::string typed = Form::parse(request.query)["code"];
    // A session is made even for a signed-out browser, so the sign-in form shown next has a CSRF
    // secret.
    auto visitor = visitor_session(store_, request, now_());
    if (!visitor) return failure(request, visitor.error());
    const Session& session = visitor->session;
    if (!session.user) {
        // The typed code stays in the return path, so after sign-in the browser comes back to the
        // same check.
        const std::string next = typed.empty() ? "/device" : "/device?code=" + url_encode(typed);
        return sign_in_page(request, session, next, std::nullopt, {}, visitor->set_cookie);
    }
    // Each error answer redraws the entry form with the typed code still in it, so the person can
    // correct it.
    auto entry = [&](unsigned status, std::optional<Html> note, std::string code) {
        Page page{.status = status, .title = "Connect a device", .session = session};
        page.content = html("device", {{"notice", note.value_or(Html{})}, {"code", std::move(code)}});
        return render(request, page);
    };
    if (typed.empty()) return entry(200, std::nullopt, "");

    // Both buckets are checked before the store is queried, the session bucket first. The first
    // bucket over its limit answers 429 and the code is not looked up.
    for (const auto& [bucket, who, limit] : {std::tuple{"device-code-session", std::to_string(session.id), kCodesPerSession},
                                             std::tuple{"device-code-client", request.client.to_string(), kCodesPerClient}}) {
        auto allowed = within_limit(bucket, who, limit, kCodeWindow);
        if (!allowed) return failure(request, allowed.error());
        if (!*allowed) return entry(429, notice("error", "Too many codes were tried. Wait a few minutes and try again."), typed);
    }
    auto found = find_device_sign_in(store_, typed, now_());
    if (!found) return failure(request, found.error());
    if (!*found)
        return entry(404, notice("error", "That code didn't match. Check the code on your Mac and try again."), typed);
    // Only a pending request goes on to the confirm page. Expired gives 410, and any other state
    // gives 409.
    switch ((*found)->state) {
    case DeviceState::pending: break;
    case DeviceState::expired:
        return entry(410, notice("error", "That code has expired. Start the sign-in again in Corvane on your Mac."), typed);
    default:
        return entry(409, notice("error", "That code was used already. Start the sign-in again in Corvane on your Mac."),
                     typed);
    }
    Page page{.title = "Allow sign-in", .session = session};
    // The decision form carries the code in its display form. decide_device looks it up again from
    // that field.
    page.content = html("device.confirm", {{"label", (*found)->label},
                                           {"email", session.user->email},
                                           {"code", display_user_code((*found)->user_code)},
                                           {"decide", decision_form("/device", "actions", session, "code",
                                                                    display_user_code((*found)->user_code), "",
                                                                    {"deny", "Deny"}, {"allow", "Allow"})}});
    return render(request, page);
}

http::Response WebPages::decide_device(const http::Request& request) {
    const Form form = Form::parse(request.body());
    // The error from form_session is already a complete response and is returned as it stands.
    auto session = form_session(request, form, true, "Open the address Corvane showed you again.");
    if (!session) return std::move(session.error());
    const Session& me = *session;
    const std::string decision = form["decision"];
    // Any value other than the two buttons' names is refused before the store is touched.
    if (decision != "allow" && decision != "deny")
        return message(request, 400, "Nothing was decided", "Choose Allow or Deny.", me);
    // The code is looked up again because its state can change after the confirm page was shown.
    // The label for the result page also comes from this lookup.
    auto found = find_device_sign_in(store_, form["code"], now_());
    if (!found) return failure(request, found.error());
    // A code that is not found is treated like one the store refused, so both get the same 409
    // answer.
    auto decided = *found ? confirm_device_sign_in(store_, form["code"], me.user->id, decision == "allow", now_())
                          : Result<bool>(false);
    if (!decided) return failure(request, decided.error());
    if (!*decided)
        return message(request, 409, "That code can't be used",
                       "It has expired or was used already. Start the sign-in again in Corvane on your Mac.", me);
    Page page{.title = decision == "allow" ? "Signed in" : "Sign-in denied", .session = me};
    page.content =
        decision == "allow"
            ? html("device.result", {{"kind", std::string("success")},
                                     {"title", (*found)->label + " is signed in"},
                                     {"text", "You can close this window and return to Corvane."}})
            : html("device.result", {{"kind", std::string("error")},
                                     {"title", std::string("Sign-in denied")},
                                     {"text", (*found)->label + " was not signed in. You can close this window."}});
    return render(request, page);
}

}  // namespace corvane::server::web
