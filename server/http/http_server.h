// The HTTP/1.1 server: accepts connections on one address, plain or TLS, reads each request
// under the limits, hands it to the router and keeps the connection alive between requests.
// Every connection is a coroutine, so idle and slow clients cost memory, not threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "http/limits.h"
#include "http/router.h"
#include "support/error.h"

namespace corvane::server::http {

class HttpServer {
public:
    // Without a TLS context the server speaks plain HTTP. The router must outlive the server.
    // `io` accepts. Each connection runs on one of `lanes`, handed out in turn, or, without
    // lanes, on a strand of `io`. A lane is an io_context that one thread runs: its connections
    // then never pay for a strand's locks or for moving between threads, and a handler may keep
    // things of its thread's own (a database connection) across requests. Lanes must outlive
    // the server and `io`, which may still hold an accept made for a lane.
    HttpServer(boost::asio::io_context& io, const Router& router, Limits limits = {},
               std::shared_ptr<boost::asio::ssl::context> tls = nullptr,
               std::vector<boost::asio::io_context*> lanes = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts accepting; answers the address actually bound (port 0 picks one).
    [[nodiscard]] Result<boost::asio::ip::tcp::endpoint> listen(const boost::asio::ip::tcp::endpoint& where);

    // Stops accepting and closes idle connections; requests in flight finish with their
    // connections closed after them. `drained` runs once every connection has ended, or when the
    // grace time is over. Each call's `drained` runs.
    void stop(std::function<void()> drained);

    std::size_t connections() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// A TLS server context from a PEM certificate chain and private key, TLS 1.2 or newer.
[[nodiscard]] Result<std::shared_ptr<boost::asio::ssl::context>> tls_context(const std::string& certificate_file,
                                                                             const std::string& key_file);

}  // namespace corvane::server::http
