// Runs the server until SIGTERM or SIGINT: listens, prints the address it listens on as the first
// line of standard output, and on the signal stops taking connections and lets requests in
// flight finish.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "options.h"
#include "support/error.h"

namespace corvane::server {

[[nodiscard]] Status serve(const Options& options);

// "HOST:PORT", with IPv6 hosts in brackets.
[[nodiscard]] Result<boost::asio::ip::tcp::endpoint> parse_listen_address(const std::string& text);
// The address a client uses for an endpoint, e.g. "http://127.0.0.1:8787".
std::string endpoint_url(const boost::asio::ip::tcp::endpoint& endpoint, bool tls);

}  // namespace corvane::server
