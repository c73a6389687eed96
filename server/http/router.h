// Which handler answers a request: exact paths first, then the longest matching prefix. A path
// that exists under another method answers 405 with Allow; anything else answers a JSON 404.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/request.h"
#include "http/responder.h"

namespace corvane::server::http {

// A handler that may stream its answer.
using Handler = std::function<boost::asio::awaitable<void>(const Request&, Responder&)>;
// A handler whose answer is ready at once.
using Answer = std::function<Response(const Request&)>;

// Runs `answer` on `pool` instead of the connection's thread: for answers that wait (on a
// database), which would otherwise hold up every connection that thread serves.
Handler on_pool(boost::asio::thread_pool& pool, Answer answer);

// Runs `work` on `pool` and resumes the caller on its own executor with the result: for the
// steps of a handler that may wait.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_on(boost::asio::thread_pool& pool, Work work) {
    co_return co_await boost::asio::co_spawn(
        pool, [&]() -> boost::asio::awaitable<std::invoke_result_t<Work&>> { co_return work(); },
        boost::asio::use_awaitable);
}

class Router {
public:
    void route(beast_http::verb method, std::string path, Handler handler);
    void route(beast_http::verb method, std::string path, Answer answer);
    // Every path that starts with `prefix`.
    void route_prefix(beast_http::verb method, std::string prefix, Handler handler);
    void route_prefix(beast_http::verb method, std::string prefix, Answer answer);

    // Answers the request; a handler that throws or answers nothing gets a JSON 500 here.
    boost::asio::awaitable<void> dispatch(const Request& request, Responder& responder) const;

private:
    struct Route {
        beast_http::verb method;
        std::string path;
        bool prefix;
        Handler handler;
    };
    const Route* find(const Request& request, std::string& allowed) const;

    std::vector<Route> routes_;
};

}  // namespace corvane::server::http
