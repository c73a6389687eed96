/*
 * Runs an HTTP/1.x server on Boost.Asio coroutines, plain or TLS. One accept loop on a strand of
 * `io` hands each socket to a lane's executor, or to a fresh strand of `io`. There a Connection
 * coroutine reads requests in turn, passes each to the router with a StreamResponder, and keeps
 * the connection only while answers go out complete. Shared holds the limits, the live count and a
 * registry of weak pointers to connections. Stop uses these to close idle connections, wait up to
 * the grace time and then call its callback.
 */
#include "http/http_server.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/request_log.h"

namespace corvane::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Each awaited operation answers a tuple led by its error code instead of throwing, so failures
// are checked in line as plain values.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// What an idle connection reads while it waits for its next request: small, since thousands
// may wait at once.
constexpr std::size_t kIdleProbe = 1024;

// Any stream other than a bare tcp_stream is treated as TLS; the accept loop makes only these two
// kinds.
template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// Lets stop reach connections of both stream types through one registry.
class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Runs on any thread; takes effect on the connection's own strand.
    virtual void close_if_idle() = 0;
};

}  // namespace

struct HttpServer::Shared {
    asio::io_context& io;
    const Router& router;
    Limits limits;
    std::shared_ptr<asio::ssl::context> tls;
    // The caller's io contexts for connections; when empty, each connection gets its own strand of
    // `io`.
    std::vector<asio::io_context*> lanes;
    std::size_t next_lane = 0;  // the accept loop's alone
    std::optional<tcp::acceptor> acceptor;

    // Raised in spawn_connection before the coroutine starts and lowered in its completion
    // handler; both the connection limit and stop's wait read it.
    std::atomic<std::size_t> count{0};
    // An accept in flight holds a socket made for a lane; stopping waits for it to end.
    std::atomic<bool> accepting{false};
    std::mutex mutex;  // guards stopping's transition and the registry
    std::atomic<bool> stopping{false};
    std::uint64_t next_id = 0;
    // Weak pointers, so the registry never keeps a connection alive; an ended connection removes
    // its own id through leave.
    std::map<std::uint64_t, std::weak_ptr<ConnectionBase>> registry;

    Shared(asio::io_context& io, const Router& router, Limits limits, std::shared_ptr<asio::ssl::context> tls,
           std::vector<asio::io_context*> lanes)
        : io(io), router(router), limits(limits), tls(std::move(tls)), lanes(std::move(lanes)) {}

    // Where the next connection runs.
    asio::any_io_executor next_executor() {
        if (lanes.empty()) return asio::make_strand(io);
        // Round robin: with two lanes, connections go to 0, 1, 0, 1, and the modulus keeps the
        // ever-growing counter in range.
        return lanes[next_lane++ % lanes.size()]->get_executor();
    }

    // Registers a connection unless the server is stopping; answers its id, or nothing.
    std::optional<std::uint64_t> enter(std::weak_ptr<ConnectionBase> connection) {
        std::lock_guard lock(mutex);
        // Checking stopping under the same lock that stop takes means a connection is either in
        // the registry when stop copies it, or sees the stop and never serves.
        if (stopping) return std::nullopt;
        auto id = next_id++;
        registry.emplace(id, std::move(connection));
        return id;
    }
    void leave(std::uint64_t id) {
        std::lock_guard lock(mutex);
        registry.erase(id);
    }
};

namespace {

using Shared = HttpServer::Shared;

template <class Stream>
class StreamResponder final : public Responder {
public:
    StreamResponder(Stream& stream, const Limits& limits, bool keep_alive, unsigned version)
        : stream_(stream), limits_(limits), keep_alive_(keep_alive), version_(version) {}

    // Beast writes the whole message; keep_alive is forced to the connection's choice, and
    // prepare_payload sets the length from the body.
    asio::awaitable<Status> send(Response response) override {
        if (started_) co_return fail("A response was already started");
        started_ = true;
        status_ = response.result_int();
        response.keep_alive(keep_alive_);
        response.prepare_payload();
        // Each write gets its own deadline. When it passes, the write fails, and settle marks the
        // responder broken.
        beast::get_lowest_layer(stream_).expires_after(limits_.write_timeout);
        auto [ec, n] = co_await beast_http::async_write(stream_, response, nothrow);
        bytes_ += n;
        co_return settle(ec, true);
    }

    asio::awaitable<Status> send_parts(unsigned status, std::string_view header_lines, std::string_view body) override {
        if (started_) co_return fail("A response was already started");
        // By HTTP's rules, 1xx, 204 and 304 carry no body, so a body with them is refused before
        // anything is written.
        const bool bodiless = status < 200 || status == 204 || status == 304;
        if (bodiless && !body.empty()) co_return fail("A response with this status has no body");
        started_ = true;
        status_ = status;
        // What Beast would write for the same message: the status line, the given lines, the
        // length, and a Connection header where the version's default differs from ours.
        std::string head;
        head.reserve(96);
        head += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        char digits[24];
        // 24 characters hold any status or 64-bit length, so to_chars cannot run out of room. For
        // 404 the line reads "HTTP/1.1 404 Not Found".
        auto [code_end, code_ignored] = std::to_chars(digits, digits + sizeof digits, status);
        head.append(digits, code_end);
        head += ' ';
        head += beast_http::obsolete_reason(static_cast<beast_http::status>(status));
        head += "\r\n";
        std::string tail;
        // A length on a bodiless status would claim a body it does not have.
        if (!bodiless) {
            tail = "Content-Length: ";
            auto [length_end, length_ignored] = std::to_chars(digits, digits + sizeof digits, body.size());
            tail.append(digits, length_end);
            tail += "\r\n";
        }
        // HTTP/1.1 keeps connections by default and 1.0 closes them, so a header is needed only
        // against the version's default.
        if (version_ >= 11 && !keep_alive_) tail += "Connection: close\r\n";
        if (version_ < 11 && keep_alive_) tail += "Connection: keep-alive\r\n";
        tail += "\r\n";
        // One gather write of four buffers; header_lines is sent as it stands, so each of its
        // lines must already end in CRLF.
        const std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(header_lines),
                                                      asio::buffer(tail), asio::buffer(body)};
        beast::get_lowest_layer(stream_).expires_after(limits_.write_timeout);
        auto [ec, n] = co_await asio::async_write(stream_, parts, nothrow);
        bytes_ += n;
        co_return settle(ec, true);
    }

    asio::awaitable<Status> start(ResponseHeader header, std::optional<std::uint64_t> length) override {
        if (started_) co_return fail("A response was already started");
        started_ = true;
        status_ = header.result_int();
        // A buffer_body with no data and more set tells the serializer the body comes later, so
        // write_header sends only the header.
        streamed_.emplace();
        streamed_->base() = std::move(header);
        // A known length goes out as Content-Length; otherwise the body is chunked.
        if (length) {
            streamed_->content_length(*length);
        } else {
            streamed_->chunked(true);
        }
        streamed_->keep_alive(keep_alive_);
        streamed_->body().data = nullptr;
        streamed_->body().more = true;
        serializer_.emplace(*streamed_);
        beast::get_lowest_layer(stream_).expires_after(limits_.write_timeout);
        auto [ec, n] = co_await beast_http::async_write_header(stream_, *serializer_, nothrow);
        bytes_ += n;
        co_return settle(ec, false);
    }

    asio::awaitable<Status> write(std::string_view bytes) override {
        if (!serializer_ || finished_) co_return fail("No streamed response is open");
        if (broken_) co_return fail("The client went away");
        if (bytes.empty()) co_return Status{};
        // The serializer reads straight from the caller's bytes, so they must stay valid until
        // this write returns; buffer_body's pointer is non-const, hence the cast.
        streamed_->body().data = const_cast<char*>(bytes.data());
        streamed_->body().size = bytes.size();
        streamed_->body().more = true;
        beast::get_lowest_layer(stream_).expires_after(limits_.write_timeout);
        auto [ec, n] = co_await beast_http::async_write(stream_, *serializer_, nothrow);
        // body().size counts down as the serializer takes bytes, so 100 given and 0 left adds 100.
        bytes_ += bytes.size() - streamed_->body().size;
        // need_buffer means every given byte was taken and more are awaited, which is the normal
        // end of a body write.
        if (ec == beast_http::error::need_buffer) ec = {};
        co_return settle(ec, false);
    }

    asio::awaitable<Status> finish() override {
        if (!serializer_ || finished_) co_return fail("No streamed response is open");
        if (broken_) co_return fail("The client went away");
        // No data and more unset let the serializer end the body, with the last chunk when
        // chunked.
        streamed_->body().data = nullptr;
        streamed_->body().more = false;
        beast::get_lowest_layer(stream_).expires_after(limits_.write_timeout);
        auto [ec, n] = co_await beast_http::async_write(stream_, *serializer_, nothrow);
        co_return settle(ec, true);
    }

    bool started() const override { return started_; }

    std::optional<BodySocket> body_socket() override {
        if constexpr (kIsTls<Stream>) {
            return std::nullopt;
        } else {
            // The raw socket bypasses both TLS and chunk framing, so it is offered only for a
            // plain, fixed-length streamed response that is still open.
            if (!serializer_ || finished_ || broken_ || streamed_->chunked()) return std::nullopt;
            return BodySocket{beast::get_lowest_layer(stream_).socket().native_handle(), limits_.write_timeout};
        }
    }

    // Counts bytes the caller wrote on the raw socket. A whole body finishes the response; a
    // partial one breaks it, so the connection is not reused.
    void body_sent(std::uint64_t bytes, bool whole) override {
        bytes_ += bytes;
        if (whole) {
            finished_ = true;
        } else {
            broken_ = true;
        }
    }

    // Whether the connection can carry another request: the response went out whole.
    bool complete() const { return finished_ && !broken_; }
    unsigned status() const { return status_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    // Any error breaks the responder for good; `last` says whether a success ends the response.
    [[nodiscard]] Status settle(error_code ec, bool last) {
        if (ec) {
            broken_ = true;
            return fail(Error::with_cause("The client went away", ec.message()));
        }
        if (last) finished_ = true;
        return {};
    }

    Stream& stream_;
    const Limits& limits_;
    bool keep_alive_;
    unsigned version_;
    bool started_ = false;
    bool finished_ = false;
    bool broken_ = false;
    unsigned status_ = 0;
    std::uint64_t bytes_ = 0;
    // Declared before serializer_, which refers to it, so it is destroyed after the serializer.
    std::optional<beast_http::response<beast_http::buffer_body>> streamed_;
    std::optional<beast_http::response_serializer<beast_http::buffer_body>> serializer_;
};

template <class Stream>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(std::shared_ptr<Shared> shared, Stream stream, tcp::endpoint peer)
        : shared_(std::move(shared)), stream_(std::move(stream)), peer_(std::move(peer)) {}

    // Work is posted to the connection's executor, where idle_ is set. Only a connection waiting
    // for its next request is cancelled, and the weak pointer finds one that has already ended
    // gone.
    void close_if_idle() override {
        asio::post(stream_.get_executor(), [weak = this->weak_from_this()] {
            if (auto self = weak.lock(); self && self->idle_) beast::get_lowest_layer(self->stream_).cancel();
        });
    }

    asio::awaitable<void> run() {
        // The connection is already owned by a shared_ptr here, so weak_from_this works. One
        // spawned after stop began ends without reading.
        auto id = shared_->enter(this->weak_from_this());
        if (!id) co_return;
        if constexpr (kIsTls<Stream>) {
            // The handshake gets the header deadline, so a client that never finishes it is
            // dropped.
            beast::get_lowest_layer(stream_).expires_after(shared_->limits.header_timeout);
            auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, nothrow);
            if (!ec) co_await serve();
        } else {
            co_await serve();
        }
        // Every path out of serve, including a failed handshake, closes the stream before the id
        // leaves the registry.
        co_await close();
        shared_->leave(*id);
    }

private:
    asio::awaitable<void> serve() {
        const Limits& limits = shared_->limits;
        // One buffer lives across requests, so bytes the client sent after one request are parsed
        // as the next.
        beast::flat_buffer buffer(limits.header_bytes + limits.body_bytes + kIdleProbe);
        bool first = true;
        for (;;) {
            // Only an empty buffer waits for fresh bytes; bytes left over from the last request go
            // straight to parsing.
            if (buffer.size() == 0) {
                // A connection that has shown nothing yet gets the header time; one between
                // requests the longer idle time. Only here may a stop cut it short.
                if (shared_->stopping) co_return;
                // Frees the memory the last request needed before a possibly long wait.
                buffer.shrink_to_fit();
                beast::get_lowest_layer(stream_).expires_after(first ? limits.header_timeout : limits.idle_timeout);
                idle_ = true;
                auto [ec, n] = co_await stream_.async_read_some(buffer.prepare(kIdleProbe), nothrow);
                idle_ = false;
                // Any read error, including the deadline or a cancel from close_if_idle, ends the
                // connection without an answer.
                if (ec) co_return;
                buffer.commit(n);
            }
            first = false;
            auto began = std::chrono::steady_clock::now();

            beast_http::request_parser<beast_http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
            parser.body_limit(limits.body_bytes);
            // This deadline covers the whole header, across as many reads as it takes.
            beast::get_lowest_layer(stream_).expires_after(limits.header_timeout);
            auto [header_ec, header_n] = co_await beast_http::async_read_header(stream_, buffer, parser, nothrow);
            if (header_ec) {
                co_await refuse(parser, header_ec, began);
                co_return;
            }
            // A declared length over the limit is refused from the header alone, before any body
            // is read.
            if (auto length = parser.content_length(); length && *length > limits.body_bytes) {
                co_await refuse(parser, beast_http::error::body_limit, began);
                co_return;
            }
            if (!parser.is_done()) {
                // The client is told to continue only after its header passed the checks above, so
                // a refused body is never invited.
                if (beast::iequals(parser.get()[beast_http::field::expect], "100-continue")) {
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    beast::get_lowest_layer(stream_).expires_after(limits.write_timeout);
                    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), nothrow);
                    if (ec) co_return;
                }
                beast::get_lowest_layer(stream_).expires_after(limits.body_timeout);
                auto [body_ec, body_n] = co_await beast_http::async_read(stream_, buffer, parser, nothrow);
                if (body_ec) {
                    co_await refuse(parser, body_ec, began);
                    co_return;
                }
            }
            // No deadline while the router works; each responder write sets its own.
            beast::get_lowest_layer(stream_).expires_never();

            Request request = to_request(parser.release());
            // A target such as "*" or an absolute URL has no leading slash and is refused, which
            // ends the connection.
            if (request.path.empty() || request.path.front() != '/') {
                co_await answer_alone(request, error_response(beast_http::status::bad_request, "The request's address is not valid"), began);
                co_return;
            }
            // Once stopping, answers carry the close choice, so clients send nothing more on this
            // connection.
            bool keep_alive = request.message.keep_alive() && !shared_->stopping;
            StreamResponder<Stream> responder(stream_, limits, keep_alive, request.message.version());
            co_await shared_->router.dispatch(request, responder);
            log_request(request, responder.status(), responder.bytes(), std::chrono::steady_clock::now() - began);
            // A response that was never started, cut short or left unfinished leaves the stream in
            // an unknown state, so the connection ends instead of reading on.
            if (!keep_alive || !responder.complete() || shared_->stopping) co_return;
        }
    }

    Request to_request(Message message) const {
        Request request;
        std::string_view target = message.target();
        // For "/apps?x=1" the path is "/apps" and the query "x=1"; without a '?', substr(0, npos)
        // takes it all and the query stays empty.
        auto question = target.find('?');
        request.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
        request.message = std::move(message);
        request.client = peer_.address();
        request.secure = kIsTls<Stream>;
        return request;
    }

    // Answers a request that cannot be served and ends the connection after it.
    asio::awaitable<void> answer_alone(const Request& request, Response response, std::chrono::steady_clock::time_point began) {
        StreamResponder<Stream> responder(stream_, shared_->limits, false, request.message.version());
        co_await responder.send(std::move(response));
        log_request(request, responder.status(), responder.bytes(), std::chrono::steady_clock::now() - began);
    }

    // Answers a failed read with the status that fits it, then the caller ends the connection.
    asio::awaitable<void> refuse(beast_http::request_parser<beast_http::string_body>& parser, error_code ec,
                                 std::chrono::steady_clock::time_point began) {
        // The client closed, or never finished a request it started: nobody reads an answer.
        if (ec == beast_http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted)
            co_return;
        // What was read of the header so far still names the method and path for the log.
        Request request = to_request(parser.release());
        if (ec == beast::error::timeout) {
            // The stream closed itself at its deadline: there is nobody left to answer.
            log_request(request, 408, 0, std::chrono::steady_clock::now() - began);
            co_return;
        }
        std::optional<Response> response;
        if (ec == beast_http::error::header_limit) {
            // A header over header_bytes gets 431, a body over body_bytes 413, and anything else
            // 400.
            response = error_response(beast_http::status::request_header_fields_too_large, "The request's header is too large");
        } else if (ec == beast_http::error::body_limit) {
            response = error_response(beast_http::status::payload_too_large, "The request's body is too large");
        } else {
            response = error_response(beast_http::status::bad_request, "The request is not valid HTTP");
        }
        co_await answer_alone(request, std::move(*response), began);
    }

    asio::awaitable<void> close() {
        auto& lowest = beast::get_lowest_layer(stream_);
        if constexpr (kIsTls<Stream>) {
            // The TLS close exchange gets two seconds; its result is ignored, since the socket
            // closes next either way.
            lowest.expires_after(std::chrono::seconds(2));
            co_await stream_.async_shutdown(nothrow);
        }
        error_code ignored;
        // Shutdown errors, e.g. from a peer already gone, are ignored; close follows regardless.
        lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest.close();
    }

    std::shared_ptr<Shared> shared_;
    Stream stream_;
    tcp::endpoint peer_;
    bool idle_ = false;
};

// The coroutine's lambda holds connection and shared until it ends, and the completion handler
// lowers the count on a normal end and on an exception alike.
template <class Stream>
void spawn_connection(std::shared_ptr<Shared> shared, Stream stream, tcp::endpoint peer) {
    auto executor = stream.get_executor();
    auto connection = std::make_shared<Connection<Stream>>(shared, std::move(stream), std::move(peer));
    shared->count++;
    asio::co_spawn(executor,
                   [connection, shared]() -> asio::awaitable<void> {
                       co_await connection->run();
                   },
                   [shared](std::exception_ptr) { shared->count--; });
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared) {
    // Clears accepting on every way out of the loop, including an exception or the frame being
    // destroyed, so stop's wait cannot hang on it.
    struct Ended {
        Shared& shared;
        ~Ended() { shared.accepting = false; }
    } ended{*shared};
    asio::steady_timer pause(shared->acceptor->get_executor());
    for (;;) {
        // The socket is made on the chosen lane's executor, so its connection runs there from the
        // start.
        auto [ec, socket] = co_await shared->acceptor->async_accept(shared->next_executor(), nothrow);
        // An accept that finished after stop began is dropped along with its socket.
        if (shared->stopping) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
            // Out of descriptors or memory: give the connections we have time to end.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(nothrow);
            continue;
        }
        if (shared->count >= shared->limits.max_connections) continue;  // the socket closes here
        error_code ignored;
        auto peer = socket.remote_endpoint(ignored);
        // A peer that already left has no endpoint and is dropped.
        if (ignored) continue;
        // Turns off Nagle's delay so small headers and answers go out at once; a failure here is
        // ignored.
        socket.set_option(tcp::no_delay(true), ignored);
        if (shared->tls) {
            spawn_connection(shared, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *shared->tls), peer);
        } else {
            spawn_connection(shared, beast::tcp_stream(std::move(socket)), peer);
        }
    }
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const Router& router, Limits limits,
                       std::shared_ptr<asio::ssl::context> tls, std::vector<asio::io_context*> lanes)
    : shared_(std::make_shared<Shared>(io, router, limits, std::move(tls), std::move(lanes))) {}

// Connections share `shared_` and may outlive this server, until their lanes go: the acceptor,
// which lives on `io` and may go before the lanes, must not wait for them.
HttpServer::~HttpServer() { shared_->acceptor.reset(); }

Result<tcp::endpoint> HttpServer::listen(const tcp::endpoint& where) {
    // The acceptor gets its own strand of `io`, so the accept loop and the posted close never run
    // at once.
    auto& acceptor = shared_->acceptor.emplace(asio::make_strand(shared_->io));
    error_code ec;
    auto failed = [&](const char* step) {
        return fail(Error::with_cause("Couldn't listen on " + where.address().to_string() + ":" +
                                          std::to_string(where.port()),
                                      std::string(step) + ": " + ec.message()));
    };
    acceptor.open(where.protocol(), ec);
    if (ec) return failed("open");
    // Lets a restarted server bind the port while old connections still linger.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return failed("reuse address");
    acceptor.bind(where, ec);
    if (ec) return failed("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen");
    auto bound = acceptor.local_endpoint(ec);
    if (ec) return failed("local address");
    // Set before the loop is spawned, so a stop right after listen still waits for the loop to
    // end.
    shared_->accepting = true;
    asio::co_spawn(acceptor.get_executor(), accept_loop(shared_), asio::detached);
    return bound;
}

// Each call queues its own wait and calls its own drained; only the first closes the acceptor.
void HttpServer::stop(std::function<void()> drained) {
    std::vector<std::shared_ptr<ConnectionBase>> open;
    bool first = false;
    {
        std::lock_guard lock(shared_->mutex);
        first = !shared_->stopping.exchange(true);
        for (auto& [id, weak] : shared_->registry)
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    // The wait is queued before the acceptor closes: with the connections on lanes, the accept
    // loop may be the last work `io` has, and `io` must not run out of work before `drained`.
    asio::co_spawn(
        shared_->io,
        [shared = shared_, drained = std::move(drained)]() -> asio::awaitable<void> {
            asio::steady_timer timer(shared->io);
            auto deadline = std::chrono::steady_clock::now() + shared->limits.stop_grace;
            // Checks every 20 ms until no connection or accept remains, or the grace time runs
            // out; drained is called either way, even with connections still busy.
            while ((shared->count > 0 || shared->accepting) && std::chrono::steady_clock::now() < deadline) {
                timer.expires_after(std::chrono::milliseconds(20));
                co_await timer.async_wait(nothrow);
            }
            if (drained) drained();
        },
        asio::detached);
    // The close is posted to the acceptor's strand so it does not race the accept in flight; that
    // accept then ends aborted and the loop returns.
    if (first && shared_->acceptor)
        asio::post(shared_->acceptor->get_executor(), [shared = shared_] {
            error_code ignored;
            shared->acceptor->close(ignored);
        });
    // Only idle connections are cancelled now; busy ones finish their current request and then see
    // stopping.
    for (auto& connection : open) connection->close_if_idle();
}

// Read without a lock, so the answer may already be out of date when the caller uses it.
std::size_t HttpServer::connections() const { return shared_->count; }

}  // namespace corvane::server::http
