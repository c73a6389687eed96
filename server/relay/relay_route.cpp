#include "relay/relay_route.h"

#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::relay {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using server::http::Request;
using server::http::Responder;

// Runs `job` on the pool and resumes the calling coroutine on its own executor with the result.
template <class R, class Job>
asio::awaitable<R> off_loop(ThreadPool& pool, Job job) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [&pool](auto handler, Job job) {
            auto executor = asio::get_associated_executor(handler);
            auto state = std::make_shared<std::pair<decltype(handler), Job>>(std::move(handler), std::move(job));
            pool.submit([state, work = asio::make_work_guard(executor)]() mutable {
                auto result = std::make_shared<R>(state->second());
                asio::post(work.get_executor(), [state, result]() mutable { std::move(state->first)(std::move(*result)); });
            });
        },
        asio::use_awaitable, std::move(job));
}

std::string_view bearer_token(const Request& request) {
    std::string_view value = request.header(beast_http::field::authorization);
    constexpr std::string_view scheme = "Bearer ";
    if (value.size() < scheme.size()) return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return {};
    return value.substr(scheme.size());
}

std::optional<std::string> header_text(const Request& request, beast_http::field field) {
    auto found = request.message.find(field);
    if (found == request.message.end()) return std::nullopt;
    return std::string(found->value());
}

void put_headers(beast_http::fields& fields, const RelayAnswer& answer) {
    for (const auto& h : answer.headers) fields.set(h.name, h.value);
    // What a signed-in user may download is theirs alone: no shared cache keeps it.
    fields.set(beast_http::field::cache_control, "private, no-cache");
}

asio::awaitable<void> relay_request(RelayService& service, const ViewerOfToken& viewer_of, const Request& request,
                                    Responder& responder) {
    RelayCall call{.target = request.path.substr(3) + (request.query.empty() ? "" : "?" + request.query),
                   .accept = header_text(request, beast_http::field::accept).value_or(""),
                   .range = header_text(request, beast_http::field::range),
                   .if_none_match = header_text(request, beast_http::field::if_none_match)};
    const std::string token(bearer_token(request));
    // Refusals and fresh kept answers, most of what many launchers ask, are answered here on the
    // event loop; only the rest waits on the relay's threads.
    std::optional<RelayAnswer> at_once = service.relay().answer_at_once(call);
    RelayAnswer answer;
    if (at_once) {
        answer = std::move(*at_once);
    } else {
        answer = co_await off_loop<RelayAnswer>(service.pool(), [&] {
            return service.relay().answer(call, [&]() -> Result<Viewer> { return token.empty() ? Viewer{} : viewer_of(token); });
        });
    }

    const auto status = static_cast<beast_http::status>(answer.status);
    if (!answer.stream) {
        server::http::Response response(status, request.message.version());
        put_headers(response, answer);
        response.body() = std::move(answer.body);
        co_await responder.send(std::move(response));
        co_return;
    }

    server::http::ResponseHeader header;
    header.result(status);
    header.version(request.message.version());
    put_headers(header, answer);
    if (!co_await responder.start(std::move(header), answer.length)) co_return;
    ByteStream& stream = *answer.stream;
    while (true) {
        using Piece = Result<std::optional<std::string>>;
        Piece piece = co_await off_loop<Piece>(service.pool(), [&stream] { return stream.next(); });
        // The upstream broke off: the connection ends without a proper close of the body, so the
        // client sees its download cut rather than complete.
        if (!piece) co_return;
        if (!*piece) break;
        if (!co_await responder.write(**piece)) co_return;  // the client went away
    }
    co_await responder.finish();
}

}  // namespace

void add_relay_routes(server::http::Router& router, RelayService& service, ViewerOfToken viewer_of) {
    router.route_prefix(beast_http::verb::get, "/gh/",
                        [&service, viewer_of = std::move(viewer_of)](const Request& request, Responder& responder) {
                            return relay_request(service, viewer_of, request, responder);
                        });
}

}  // namespace corvane::relay
