// The HTTP layer through real connections on loopback: routing, limits, time-outs, streamed
// answers, failures and a graceful stop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/server_process.h"

namespace corvane::server::kit {
namespace {

namespace asio = boost::asio;
using server::http::Answer;
using server::http::Handler;
using server::http::Request;
using server::http::Responder;
using server::http::Router;
using verb = server::http::beast_http::verb;
using status = server::http::beast_http::status;

// Answer routes take a function that returns the whole response; Handler routes take a coroutine
// that sends through the Responder itself. The router is returned by value, and each test keeps it
// alive in a local for as long as its InProcessServer runs.
Router test_router() {
    Router router;
    // The answer repeats the split request target, so "/plain?a=1" must come back as path "/plain"
    // and query "a=1".
    router.route(verb::get, "/plain", Answer([](const Request& r) {
                     return server::http::json_response(status::ok, {{"path", r.path}, {"query", r.query}});
                 }));
    // Only the body's length is echoed, so the limit cases can send 64 KiB bodies without getting
    // them back.
    router.route(verb::post, "/echo", Answer([](const Request& r) {
                     return server::http::json_response(status::ok, {{"length", r.body().size()}});
                 }));
    router.route(verb::get, "/throws", Answer([](const Request&) -> server::http::Response {
                     // The exception's text must not reach the client: the test expects only the
                     // generic 500 error message.
                     throw std::runtime_error("secret-in-exception");
                 }));
    // Returns without sending anything; the server is expected to answer 500 on its own.
    router.route(verb::get, "/silent", Handler([](const Request&, Responder&) -> asio::awaitable<void> { co_return; }));
    // Waits 500 ms on a timer bound to the handler's own executor. This keeps the request in
    // flight long enough for StopLetsRequestsInFlightFinish to call stop during the wait.
    router.route(verb::get, "/slow", Handler([](const Request&, Responder& responder) -> asio::awaitable<void> {
                     asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
                     co_await timer.async_wait(asio::use_awaitable);
                     // Built apart: g++ 12 miscompiles a braced list inside a co_await.
                     auto answer = server::http::json_response(status::ok, nlohmann::json::object({{"slow", true}}));
                     co_await responder.send(std::move(answer));
                 }));
    // One body serves two routes. "/stream/sized" declares 100000 bytes up front;
    // "/stream/chunked" passes nullopt and is expected to go out with chunked transfer encoding.
    for (bool sized : {true, false}) {
        router.route(verb::get, sized ? "/stream/sized" : "/stream/chunked",
                     Handler([sized](const Request&, Responder& responder) -> asio::awaitable<void> {
                         server::http::ResponseHeader header;
                         header.result(status::ok);
                         header.set(server::http::beast_http::field::content_type, "application/octet-stream");
                         std::string chunk(1000, 'x');
                         // 100 writes of 1000 bytes give exactly the 100000 declared for the sized
                         // route. A false from start or write ends the coroutine without calling
                         // finish.
                         if (!co_await responder.start(std::move(header), sized ? std::optional<std::uint64_t>(100000) : std::nullopt)) co_return;
                         for (int i = 0; i < 100; ++i)
                             if (!co_await responder.write(chunk)) co_return;
                         co_await responder.finish();
                     }));
    }
    // Matches any path under "/files/", and the answer carries the full path, e.g. "/files/a/b".
    router.route_prefix(verb::get, "/files/", Answer([](const Request& r) {
                            return server::http::json_response(status::ok, {{"prefix", r.path}});
                        }));
    return router;
}

struct Case {
    std::string name;
    HttpCall call;
    long status;
    // Compared to answer.status, so it uses the same long type as the call's result.
    std::string error;  // expected "error" text; empty for a success
};

// Every answer, errors included, must be JSON. A failing case's message carries the transport
// failure and the body.
TEST(HttpServer, AnswersEveryRequestWithJson) {
    Router router = test_router();
    InProcessServer server(router);
    const std::string u = server.url();
    std::vector<Case> cases = {
        {"exact path", {.url = u + "/plain?a=1"}, 200, ""},
        {"prefix path", {.url = u + "/files/a/b"}, 200, ""},
        {"unknown path", {.url = u + "/nothing"}, 404, "There is nothing at this address"},
        {"path below an exact one", {.url = u + "/plain/more"}, 404, "There is nothing at this address"},
        {"wrong method", {.method = "DELETE", .url = u + "/plain"}, 405, "This address does not take that method"},
        {"unknown method", {.method = "BREW", .url = u + "/plain"}, 405, "This address does not take that method"},
        {"handler throws", {.url = u + "/throws"}, 500, "The server had a problem"},
        {"handler answers nothing", {.url = u + "/silent"}, 500, "The server had a problem"},
        {"body within the limit", {.method = "POST", .url = u + "/echo", .body = std::string(64 * 1024, ' ')}, 200, ""},
        {"body over the limit", {.method = "POST", .url = u + "/echo", .body = std::string(64 * 1024 + 1, ' ')}, 413,
         "The request's body is too large"},
        {"chunked body over the limit",
         {.method = "POST", .url = u + "/echo", .body = std::string(70 * 1024, ' '), .headers = {"Transfer-Encoding: chunked"}},
         413, "The request's body is too large"},
        {"header over the limit", {.url = u + "/plain", .headers = {"X-Big: " + std::string(20000, 'a')}}, 431,
         "The request's header is too large"},
    };
    // Each case opens its own connection through http(). SCOPED_TRACE names the case in any
    // failure below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = http(c.call);
        EXPECT_EQ(answer.status, c.status) << answer.failure << answer.body;
        // Holds for 404, 405, 413, 431 and 500 answers as well, not only for handler output.
        EXPECT_EQ(answer.headers["content-type"], "application/json");
        if (!c.error.empty()) {
            // The error body must be exactly {"error": text}, with no other field.
            EXPECT_EQ(answer.json(), nlohmann::json({{"error", c.error}}));
        }
    }
    EXPECT_EQ(http({.url = u + "/plain?a=1"}).json(), nlohmann::json({{"path", "/plain"}, {"query", "a=1"}}));
    // The 405 answer lists the route's methods in Allow; "/plain" has only GET.
    EXPECT_EQ(http({.method = "DELETE", .url = u + "/plain"}).headers["allow"], "GET");
}

// Raw bytes, because a normal HTTP client would not send these. Each must get a 400 with a JSON
// error, and a well-formed request afterwards still gets 200, so the server keeps running.
TEST(HttpServer, RefusesWhatIsNotHttp) {
    Router router = test_router();
    InProcessServer server(router);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage", "\x16\x03\x01 hello\r\n\r\n"},
        {"absolute target", "GET http://elsewhere/plain HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"bad content length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"},
        {"two content lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Sends the bytes on a new loopback connection and returns everything read back until the
        // server closes.
        auto answer = raw_exchange(server.port(), bytes);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
    }
    EXPECT_EQ(http({.url = server.url() + "/plain"}).status, 200);
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequests) {
    Router router = test_router();
    InProcessServer server(router);
    // Both requests go out in one write. The second asks for Connection: close, so the server
    // closes after answering it and raw_exchange can return.
    std::string two = "GET /plain?n=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /plain?n=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto answer = raw_exchange(server.port(), two);
    EXPECT_NE(answer.find("\"query\":\"n=1\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"query\":\"n=2\""), std::string::npos) << answer;
}

// Two requests on one connection must be answered on the same thread. The next connection must be
// answered on a different thread than the first.
TEST(HttpServer, KeepsEachConnectionOnOneLaneAndHandsConnectionsOutInTurn) {
    Router router;
    router.route(verb::get, "/thread", Answer([](const Request&) {
                     std::ostringstream id;
                     id << std::this_thread::get_id();
                     return server::http::json_response(status::ok, {{"thread", id.str()}});
                 }));
    InProcessServer server(router);
    // The threads that answered two requests on one connection.
    auto threads_of_one_connection = [&] {
        std::string two = "GET /thread HTTP/1.1\r\nHost: x\r\n\r\nGET /thread HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        auto answer = raw_exchange(server.port(), two);
        std::vector<std::string> threads;
        // Static, so the pattern is compiled once. The first group takes each reported thread id
        // out of the raw response bytes.
        static const std::regex thread_field(R"re("thread":"([^"]+)")re");
        for (std::sregex_iterator it(answer.begin(), answer.end(), thread_field), end; it != end; ++it)
            threads.push_back((*it)[1]);
        return threads;
    };
    auto first = threads_of_one_connection();
    auto second = threads_of_one_connection();
    // Exactly two ids per connection, one per pipelined request, before comparing them.
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_EQ(second[0], second[1]);
    // The first and second connections are expected on different threads.
    EXPECT_NE(first[0], second[0]);
}

TEST(HttpServer, StreamsSizedAndChunkedAnswers) {
    Router router = test_router();
    InProcessServer server(router);
    // Both routes must deliver 100000 'x' bytes intact, whatever framing they use.
    for (std::string path : {"/stream/sized", "/stream/chunked"}) {
        SCOPED_TRACE(path);
        auto answer = http({.url = server.url() + path});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, std::string(100000, 'x'));
    }
    // The declared size appears as Content-Length; without one, the answer is sent chunked.
    EXPECT_EQ(http({.url = server.url() + "/stream/sized"}).headers["content-length"], "100000");
    EXPECT_EQ(http({.url = server.url() + "/stream/chunked"}).headers["transfer-encoding"], "chunked");
}

TEST(HttpServer, SlowAndIdleClientsAreCutOffWithoutHoldingOthers) {
    Router router = test_router();
    // Both time-outs are cut to 300 ms so the test finishes quickly.
    server::http::Limits limits;
    limits.header_timeout = std::chrono::milliseconds(300);
    limits.idle_timeout = std::chrono::milliseconds(300);
    InProcessServer server(router, limits);

    // Half a header, then nothing: closed once the header time is over.
    auto started = std::chrono::steady_clock::now();
    // The header is cut off in the middle of the Host field and never completed.
    auto slow = std::async(std::launch::async, [&] { return raw_exchange(server.port(), "GET /plain HTTP/1.1\r\nHo"); });
    // A connection that says nothing and one kept alive after a request are both closed.
    auto silent = std::async(std::launch::async, [&] { return raw_exchange(server.port(), ""); });
    auto kept = std::async(std::launch::async, [&] { return raw_exchange(server.port(), "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"); });
    // While the three stalled connections are open, a normal request must still get its 200
    // without waiting for them.
    EXPECT_EQ(http({.url = server.url() + "/plain"}).status, 200);

    // An empty string means the server closed the connection without sending a single byte, not
    // even an error answer.
    EXPECT_EQ(slow.get(), "");
    EXPECT_EQ(silent.get(), "");
    // This connection gets its answer first and is then closed by the idle time-out.
    EXPECT_TRUE(kept.get().starts_with("HTTP/1.1 200"));
    // raw_exchange waits 20 s for a close that the time-outs bring much sooner.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(HttpServer, StopLetsRequestsInFlightFinish) {
    Router router = test_router();
    auto server = std::make_unique<InProcessServer>(router);
    auto in_flight = std::async(std::launch::async, [&] { return http({.url = server->url() + "/slow"}); });
    // The request is being served once its connection exists.
    for (int i = 0; i < 500 && server->http().connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Another 100 ms, so that the request is most likely inside "/slow"'s 500 ms wait when stop is
    // called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::promise<void> drained;
    // The callback fulfils the promise once the server reports it has drained.
    server->http().stop([&] { drained.set_value(); });
    auto answer = in_flight.get();
    // Stop must not cut off the request in flight: it still ends in 200.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // After stop, a new request must not get a 200.
    EXPECT_NE(http({.url = server->url() + "/plain"}).status, 200);
}

}  // namespace
}  // namespace corvane::server::kit
