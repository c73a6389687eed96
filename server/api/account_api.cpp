#include "api/account_api.h"

#include <map>
#include <set>

#include "api/device_sign_in.h"
#include "api/rate_limit.h"
#include "http/bearer_token.h"
#include "http/request_log.h"
#include "support/json_record.h"
#include "support/json_write.h"

namespace corvane::server {

namespace {

struct DeviceStartBody {
    std::optional<std::string> label;
};
struct DevicePollBody {
    std::string device_code;
};
struct AccessRequestBody {
    std::string app_id;
    std::optional<std::string> note;
};

}  // namespace
}  // namespace corvane::server

namespace corvane::record {

template <>
struct Description<server::DeviceStartBody> {
    static constexpr std::string_view name = "DeviceStart";
    static constexpr auto fields = std::make_tuple(field<&server::DeviceStartBody::label>("label"));
};
template <>
struct Description<server::DevicePollBody> {
    static constexpr std::string_view name = "DevicePoll";
    static constexpr auto fields = std::make_tuple(field<&server::DevicePollBody::device_code>("device_code", kRequired));
};
template <>
struct Description<server::AccessRequestBody> {
    static constexpr std::string_view name = "AccessRequest";
    static constexpr auto fields = std::make_tuple(field<&server::AccessRequestBody::app_id>("app_id", kRequired),
                                                   field<&server::AccessRequestBody::note>("note"));
};

}  // namespace corvane::record

namespace corvane::server {

namespace {

using http::beast_http::status;
using http::beast_http::verb;

// A device's name on the user's list; longer labels are cut.
constexpr std::size_t kMaxLabelBytes = 100;
constexpr std::size_t kMaxNoteBytes = 2000;
// Sign-ins one client address may start in a minute: far more than people start, and a bound on
// how fast one machine can fill the table of waiting sign-ins.
constexpr std::int64_t kDeviceStartsPerMinute = 30;

// A body is one JSON object; an empty body counts as {}.
template <class T>
[[nodiscard]] Result<T> read_body(const http::Request& request) {
    std::string_view body = request.body();
    auto first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) body = "{}";
    else if (body[first] != '{') return fail("The request's body must be a JSON object");
    auto value = record::read_text<T>(body);
    if (!value) return fail(Error::caused_by("The request's body is not valid", value.error()));
    return value;
}

http::Response bad_request(const Error& error) {
    return http::error_response(status::bad_request, error_text(error));
}

// The store failed: the client hears it in plain words, the operator reads the cause.
http::Response store_failure(const http::Request& request, const Error& error) {
    http::log_failure(request, error_text(error));
    return http::error_response(status::internal_server_error, "The account server had a problem");
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character, and drops control
// characters, so a label shows as one line.
std::string one_line(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    auto first = out.find_first_not_of(' ');
    auto last = out.find_last_not_of(' ');
    out = first == std::string::npos ? "" : out.substr(first, last - first + 1);
    if (out.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

http::Response device_start(const ApiContext& context, const http::Request& request) {
    auto allowed = within_rate_limit(context.store, "device-start-client", request.client.to_string(),
                                     kDeviceStartsPerMinute, std::chrono::minutes(1), context.now());
    if (!allowed) return store_failure(request, allowed.error());
    if (!*allowed)
        return http::error_response(status::too_many_requests,
                                    "Too many sign-ins were started from this network. Wait a minute, then try again.");
    auto body = read_body<DeviceStartBody>(request);
    if (!body) return bad_request(body.error());
    std::string label = one_line(body->label.value_or(""), kMaxLabelBytes);
    if (label.empty()) label = "Unnamed device";
    auto started = start_device_sign_in(context.store, label, context.public_url, context.now());
    if (!started) return store_failure(request, started.error());
    return http::json_response(status::ok, {{"user_code", started->user_code},
                                            {"device_code", started->device_code},
                                            {"verify_url", started->verify_url},
                                            {"interval", device_poll_interval},
                                            {"expires_in", device_code_lifetime.count()}});
}

http::Response device_poll(const ApiContext& context, const http::Request& request) {
    auto body = read_body<DevicePollBody>(request);
    if (!body) return bad_request(body.error());
    auto answer = poll_device_sign_in(context.store, body->device_code, context.now());
    if (!answer) return store_failure(request, answer.error());
    if (!*answer) return http::error_response(status::bad_request, "This sign-in was completed already; start a new one");
    return http::json_response(status::ok, **answer);
}

// Who the request's token signs in; none for a missing, unknown or revoked token.
[[nodiscard]] Result<std::optional<User>> caller(const ApiContext& context, const http::Request& request) {
    auto token = http::bearer_token(request);
    if (!token) return std::optional<User>();
    auto owner = context.store.authenticate_token(*token, context.now());
    if (!owner) return fail(owner.error());
    if (!*owner) return std::optional<User>();
    return std::optional<User>((*owner)->user);
}

// The account as /api/me tells it, written straight out: every start and refresh of every
// launcher asks for it. Keys in the order a JSON object of the library would give them.
std::string account_text(const TokenAccount& account, const AppIds& apps) {
    const User& user = account.owner.user;
    // A request under a former id counts for the app's current id.
    std::map<std::string, std::string_view> requests;
    for (const auto& [id, state] : account.requests)
        requests[apps.current(id).value_or(id)] = request_state_name(state);
    json::Writer out(false);
    out.begin_object();
    out.key("admin");
    out.boolean(user.admin);
    out.key("all");
    out.boolean(user.all);
    out.key("apps");
    out.begin_array();
    for (const auto& app : apps.may_install(user, account.grants)) out.string(app);
    out.end_array();
    out.key("email");
    out.string(user.email);
    out.key("requests");
    out.begin_object();
    for (const auto& [app, state] : requests) {
        out.key(app);
        out.string(state);
    }
    out.end_object();
    out.key("signedIn");
    out.boolean(true);
    out.end_object();
    return out.take();
}

// Where the store reads in place, the account is read on the connection's own thread: the
// pool's two thread switches would cost more than the read. Only a due note of the token's use
// goes to the pool, since a write may wait for another writer. Nothing of the answer is kept,
// so a revoked token is signed out at its next request.
boost::asio::awaitable<void> me(const ApiContext& context, const http::Request& request, http::Responder& responder) {
    static constexpr std::string_view signed_out = R"({"signedIn":false})";
    auto token = http::bearer_token(request);
    if (!token) {
        co_await responder.send_parts(200, http::json_header_lines, signed_out);
        co_return;
    }
    const Time now = context.now();
    Result<std::optional<TokenAccount>> account;
    if (context.store.reads_in_place())
        account = context.store.read_token_account(*token, now);
    else
        account = co_await http::run_on(context.pool, [&] { return context.store.read_token_account(*token, now); });
    if (account && *account && (*account)->use_due) {
        const auto token_id = (*account)->owner.token_id;
        auto noted = co_await http::run_on(context.pool, [&] { return context.store.note_token_use(token_id, now); });
        if (!noted) account = std::unexpected(noted.error());
    }
    if (!account) {
        co_await responder.send(store_failure(request, account.error()));
    } else if (!*account) {
        co_await responder.send_parts(200, http::json_header_lines, signed_out);
    } else {
        const std::string text = account_text(**account, *context.apps.app_ids());
        co_await responder.send_parts(200, http::json_header_lines, text);
    }
}

http::Response sign_out(const ApiContext& context, const http::Request& request) {
    if (auto token = http::bearer_token(request)) {
        auto revoked = context.store.revoke_token(*token);
        if (!revoked) return store_failure(request, revoked.error());
    }
    return http::json_response(status::ok, nlohmann::json::object());
}

http::Response access_request(const ApiContext& context, const http::Request& request) {
    auto user = caller(context, request);
    if (!user) return store_failure(request, user.error());
    if (!*user) return http::error_response(status::unauthorized, "Sign in first");
    auto body = read_body<AccessRequestBody>(request);
    if (!body) return bad_request(body.error());
    std::string note = body->note.value_or("");
    if (note.size() > kMaxNoteBytes)
        return http::error_response(status::bad_request, "The note is too long (at most 2000 characters)");
    auto apps = context.apps.app_ids();
    auto app = apps->current(body->app_id);
    if (!app) return http::error_response(status::bad_request, "There is no such app");

    auto grants = context.store.grants((*user)->id);
    if (!grants) return store_failure(request, grants.error());
    if (apps->may_install(**user, *grants).contains(*app)) return http::json_response(status::ok, {{"status", "granted"}});
    auto recorded = context.store.request_access((*user)->id, *app, note, context.now());
    if (!recorded) return store_failure(request, recorded.error());
    return http::json_response(status::ok, {{"status", "pending"}});
}

}  // namespace

void add_account_api(http::Router& router, const ApiContext& context) {
    auto add = [&](std::string path, http::Response (*answer)(const ApiContext&, const http::Request&), verb method) {
        router.route(method, std::move(path),
                     http::on_pool(context.pool, [&context, answer](const http::Request& r) { return answer(context, r); }));
    };
    add("/api/device/start", device_start, verb::post);
    add("/api/device/poll", device_poll, verb::post);
    router.route(verb::get, "/api/me",
                 http::Handler([&context](const http::Request& request, http::Responder& responder) {
                     return me(context, request, responder);
                 }));
    add("/api/signout", sign_out, verb::post);
    add("/api/requests", access_request, verb::post);
}

}  // namespace corvane::server
