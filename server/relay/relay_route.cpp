#include "relay/relay_route.h"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/bearer_token.h"

namespace corvane::relay {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using server::http::bearer_token;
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

// Resumes the calling coroutine on its own executor once `stream` has its next piece. The wait
// holds no thread: the producer's thread only posts the resumption.
asio::awaitable<void> arrival(ByteStream& stream) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&stream](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            stream.when_ready([waiting, work = asio::make_work_guard(executor)]() mutable {
                asio::post(work.get_executor(), [waiting]() mutable { std::move(*waiting)(); });
            });
        },
        asio::use_awaitable);
}

// Resumes the calling coroutine once `stream` has written the rest of its body to the client's
// socket itself, with how that ended; nothing when the stream cannot. The wait is a timer the
// producer's thread ends through the coroutine's executor, so a server torn down meanwhile
// destroys the waiting coroutine, and with it the stream, which stops its producer first.
asio::awaitable<std::optional<ByteStream::Piped>> piped(ByteStream& stream, const Responder::BodySocket& socket) {
    auto executor = co_await asio::this_coro::executor;
    auto ended = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto outcome = std::make_shared<std::optional<ByteStream::Piped>>();
    const bool piping = stream.pipe(socket.fd, socket.write_timeout,
                                    [executor, weak = std::weak_ptr(ended), outcome](ByteStream::Piped result) {
                                        asio::post(executor, [weak, outcome, result = std::move(result)]() mutable {
                                            *outcome = std::move(result);
                                            if (auto timer = weak.lock()) timer->cancel();
                                        });
                                    });
    if (!piping) co_return std::nullopt;
    co_await ended->async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::move(*outcome);
}

// Sends the streamed body after its header; false when it could not be sent whole. An upstream
// that breaks off ends the connection without a proper close of the body, so the client sees
// its download cut rather than complete.
asio::awaitable<bool> send_body(ByteStream& stream, Responder& responder, server::http::ResponseHeader header,
                                std::optional<std::uint64_t> length) {
    if (!co_await responder.start(std::move(header), length)) co_return false;
    // Where the connection allows, the producer's thread writes the body out itself: the bytes
    // then leave from the core that received them, which on a fast link is worth more than the
    // hand-over below.
    if (auto socket = responder.body_socket()) {
        if (std::optional<ByteStream::Piped> outcome = co_await piped(stream, *socket)) {
            const bool whole = outcome->status && length && outcome->bytes == *length;
            responder.body_sent(outcome->bytes, whole);
            co_return whole;
        }
    }
    while (true) {
        std::optional<ByteStream::Piece> taken = stream.take();
        if (!taken) {
            co_await arrival(stream);
            continue;
        }
        ByteStream::Piece& piece = *taken;
        if (!piece) co_return false;
        if (!*piece) break;
        const bool written = static_cast<bool>(co_await responder.write(**piece));
        stream.release();
        if (!written) co_return false;
    }
    co_return static_cast<bool>(co_await responder.finish());
}

std::optional<std::string_view> header_text(const Request& request, beast_http::field field) {
    auto found = request.message.find(field);
    if (found == request.message.end()) return std::nullopt;
    return std::string_view(found->value());
}

// What a signed-in user may download is theirs alone: no shared cache keeps it.
constexpr std::string_view kCacheControl = "private, no-cache";

void put_headers(beast_http::fields& fields, const RelayAnswer& answer) {
    answer.for_each_header([&](std::string_view name, std::string_view value) { fields.set(name, value); });
    fields.set(beast_http::field::cache_control, kCacheControl);
}

std::string header_lines(const RelayAnswer& answer) {
    std::string lines;
    lines.reserve(160);
    auto add = [&](std::string_view name, std::string_view value) {
        lines.append(name).append(": ").append(value).append("\r\n");
    };
    answer.for_each_header(add);
    add("Cache-Control", kCacheControl);
    return lines;
}

asio::awaitable<void> relay_request(RelayService& service, const ViewerOfToken& viewer_of, const Request& request,
                                    Responder& responder) {
    RelayCall call{.target = std::string_view(request.message.target()).substr(3),
                   .accept = header_text(request, beast_http::field::accept).value_or(""),
                   .range = header_text(request, beast_http::field::range),
                   .if_none_match = header_text(request, beast_http::field::if_none_match)};
    const std::string token(bearer_token(request).value_or(""));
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

    if (!answer.stream) {
        const std::string lines = header_lines(answer);
        co_await responder.send_parts(static_cast<unsigned>(answer.status), lines, answer.body_text());
        co_return;
    }

    const auto status = static_cast<beast_http::status>(answer.status);
    server::http::ResponseHeader header;
    header.result(status);
    header.version(request.message.version());
    put_headers(header, answer);
    if (co_await send_body(*answer.stream, responder, std::move(header), answer.length)) co_return;
    // The client went away or the upstream broke off. Ending a transfer that still runs may
    // wait on its upstream a moment: not here on the event loop.
    co_await off_loop<bool>(service.pool(), [&answer] {
        answer.stream.reset();
        return true;
    });
}

}  // namespace

void add_relay_routes(server::http::Router& router, RelayService& service, ViewerOfToken viewer_of) {
    router.route_prefix(beast_http::verb::get, "/gh/",
                        [&service, viewer_of = std::move(viewer_of)](const Request& request, Responder& responder) {
                            return relay_request(service, viewer_of, request, responder);
                        });
}

}  // namespace corvane::relay
