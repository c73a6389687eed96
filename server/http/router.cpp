/*
 * Keeps routes in a list in the order they were added and answers each request from it. Only
 * routes of the request's method can win: exact paths beat prefixes, and longer prefixes beat
 * shorter ones. A path that matches only under other methods turns a miss into a 405 with Allow.
 * Answer functions are wrapped into handlers that send their one response, either inline or on a
 * pool. Dispatch turns a throw, or a handler that sent nothing, into a JSON 500.
 */
#include "http/router.h"

#include <exception>
#include <typeinfo>

#include "http/request_log.h"

namespace corvane::server::http {

void Router::route(beast_http::verb method, std::string path, Handler handler) {
    routes_.push_back({method, std::move(path), false, std::move(handler)});
}

namespace {

Handler handler_of(Answer answer) {
    return [answer = std::move(answer)](const Request& request, Responder& responder) -> boost::asio::awaitable<void> {
        co_await responder.send(answer(request));
    };
}

}  // namespace

Handler on_pool(boost::asio::thread_pool& pool, Answer answer) {
    return [&pool, answer = std::move(answer)](const Request& request, Responder& responder) -> boost::asio::awaitable<void> {
        // `[&]` holds `request` by reference; this holds up because this coroutine awaits run_on
        // to the end before it finishes.
        co_await responder.send(co_await run_on(pool, [&] { return answer(request); }));
    };
}

void Router::route(beast_http::verb method, std::string path, Answer answer) {
    route(method, std::move(path), handler_of(std::move(answer)));
}

void Router::route_prefix(beast_http::verb method, std::string prefix, Answer answer) {
    route_prefix(method, std::move(prefix), handler_of(std::move(answer)));
}

void Router::route_prefix(beast_http::verb method, std::string prefix, Handler handler) {
    routes_.push_back({method, std::move(prefix), true, std::move(handler)});
}

const Router::Route* Router::find(const Request& request, std::string& allowed) const {
    // A prefix route matches by plain string start, so "/a" also takes "/abc".
    auto matches = [&](const Route& r) { return r.prefix ? request.path.starts_with(r.path) : request.path == r.path; };
    const Route* best = nullptr;
    bool best_exact = false;
    for (const auto& r : routes_) {
        if (!matches(r)) continue;
        if (r.method != request.method()) {
            std::string name(beast_http::to_string(r.method));
            // Each other method appears once in the Allow value, comma-separated, e.g. "GET,
            // POST".
            if (allowed.find(name) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + name;
            continue;
        }
        bool exact = !r.prefix;
        // Exact beats prefix. Between two of the same kind the longer path wins, and on a tie the
        // route added first stays. E.g. prefixes "/a" and "/a/b" for "/a/b/c" pick "/a/b".
        if (!best || (exact && !best_exact) || (exact == best_exact && r.path.size() > best->path.size())) {
            best = &r;
            best_exact = exact;
        }
    }
    return best;
}

boost::asio::awaitable<void> Router::dispatch(const Request& request, Responder& responder) const {
    std::string allowed;
    const Route* route = find(request, allowed);
    if (!route) {
        if (allowed.empty()) {
            co_await responder.send(error_response(beast_http::status::not_found, "There is nothing at this address"));
        } else {
            auto response = error_response(beast_http::status::method_not_allowed, "This address does not take that method");
            response.set(beast_http::field::allow, allowed);
            co_await responder.send(std::move(response));
        }
        co_return;
    }
    std::string failure;
    try {
        co_await route->handler(request, responder);
    } catch (const std::exception& e) {
        // Only the kind of failure is logged: an exception's text may quote what the client
        // sent, a token included.
        failure = typeid(e).name();
    } catch (...) {
        failure = "unknown exception";
    }
    if (!failure.empty()) log_failure(request, failure);
    // If part of a response has gone out, nothing more can be sent, so a stream that failed midway
    // is left as it stands.
    if (!responder.started())
        co_await responder.send(error_response(beast_http::status::internal_server_error, "The server had a problem"));
}

}  // namespace corvane::server::http
