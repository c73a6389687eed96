// One request as handlers see it: the message, its target split once, and who sent it.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvane::server::http {

namespace beast_http = boost::beast::http;

using Message = beast_http::request<beast_http::string_body>;

struct Request {
    Message message;
    std::string path;   // the target before "?", not decoded
    std::string query;  // after "?", without it
    boost::asio::ip::address client;
    bool secure = false;  // arrived over TLS

    beast_http::verb method() const { return message.method(); }
    std::string_view header(beast_http::field name) const {
        auto it = message.find(name);
        return it == message.end() ? std::string_view() : std::string_view(it->value());
    }
    const std::string& body() const { return message.body(); }
};

}  // namespace corvane::server::http
