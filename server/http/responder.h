// How a handler answers: one whole response, or a header followed by body chunks that are each
// written before the next is asked for, so a slow client slows its producer instead of filling
// the server's memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "support/error.h"

namespace corvane::server::http {

namespace beast_http = boost::beast::http;

using Response = beast_http::response<beast_http::string_body>;
using ResponseHeader = beast_http::response_header<>;

class Responder {
public:
    virtual ~Responder() = default;

    // Sends a complete response; its Content-Length is set here.
    virtual boost::asio::awaitable<Status> send(Response response) = 0;

    // Sends a complete response made of ready parts: `header_lines` holds "Name: value\r\n" lines
    // (this adds the status line, Content-Length and what keep-alive needs). Answers that are
    // sent again and again skip building a message. Both views must outlive the call.
    virtual boost::asio::awaitable<Status> send_parts(unsigned status, std::string_view header_lines,
                                                      std::string_view body) = 0;

    // Starts a streamed response. With a length the body must be exactly that long; without
    // one it is sent chunked.
    virtual boost::asio::awaitable<Status> start(ResponseHeader header, std::optional<std::uint64_t> length) = 0;
    // Completes once the client has taken the bytes (or the connection failed, which the relay
    // takes as the client going away).
    virtual boost::asio::awaitable<Status> write(std::string_view bytes) = 0;
    virtual boost::asio::awaitable<Status> finish() = 0;

    // Whether anything of the response has gone out.
    virtual bool started() const = 0;

    // The connection's socket, for a producer on another thread to write a streamed body to
    // itself while the handler waits, and how long a write may wait for the client.
    struct BodySocket {
        int fd = -1;
        std::chrono::milliseconds write_timeout{};
    };
    // After `start` with a length, on a connection without TLS: the socket. Until `body_sent`
    // nothing else may use the connection.
    virtual std::optional<BodySocket> body_socket() { return std::nullopt; }
    // Such a producer wrote `bytes` of the body; `whole`: all of it, so the connection can carry
    // another request.
    virtual void body_sent([[maybe_unused]] std::uint64_t bytes, [[maybe_unused]] bool whole) {}
};

// A JSON response with the given status, never cached: answers depend on who asks.
Response json_response(beast_http::status status, const nlohmann::json& body);
// The same response's header lines, for send_parts.
inline constexpr std::string_view json_header_lines = "Content-Type: application/json\r\nCache-Control: no-store\r\n";
// The failure form every client reads: {"error": message}.
Response error_response(beast_http::status status, std::string_view message);

}  // namespace corvane::server::http
