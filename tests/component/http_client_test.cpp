/*
 * Exercises HttpClient against real servers on loopback: the headers it adds, the bodies it sends,
 * the redirects it follows or refuses, and how it reports failures. LoopbackServer runs an httplib
 * server on its own thread for well-formed answers, and RawServer writes fixed bytes on one
 * connection for answers httplib won't produce. An error status is still a successful send, and so
 * is a body that breaks off, passes its cap or is refused by its sink; these show up on the answer
 * as body_error or sink_error. A failed connection, a refused redirect or an exception thrown in a
 * sink fails the send itself.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace corvane {
namespace {

// A loopback server for the length of a test.
class LoopbackServer {
public:
    // Binds to any free port on the host, then listens on a separate thread. It waits up to 500 ×
    // 2 ms = 1 s for the server to run, so the first request doesn't reach a port that isn't
    // listening yet.
    explicit LoopbackServer(const char* host = "127.0.0.1") : host_(host) {
        port_ = server_.bind_to_any_port(host_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LoopbackServer() {
        // listen_after_bind blocks until stop, so stop has to come before the join or the
        // destructor would hang.
        server_.stop();
        thread_.join();
    }
    httplib::Server& operator->() { return server_; }
    httplib::Server& server() { return server_; }
    std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }

private:
    std::string host_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A server that answers one connection with fixed bytes and closes it: for broken answers.
class RawServer {
public:
    // The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it
    // back.
    explicit RawServer(std::string answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Accepts one connection, reads the request once without parsing it, writes the fixed
        // answer and closes. The close ends the body early whenever the answer declares more bytes
        // than it holds. MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE.
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char request[4096];
            (void)::recv(connection, request, sizeof request, 0);
            (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Throws so that a test fails at once if no client can be made.
HttpClient client() {
    auto made = http_client();
    if (!made) throw std::runtime_error(error_text(made.error()));
    return std::move(*made);
}

TEST(HttpClient, SendsItsUserAgentAndOneAcceptHeader) {
    LoopbackServer server;
    std::vector<std::string> seen;
    server.server().Get("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        seen.push_back(request.get_header_value("User-Agent") + "|" + request.get_header_value("Accept") + "|" +
                       std::to_string(request.get_header_value_count("Accept")));
        response.set_header("X-Answer", "yes");
        response.set_content("hello", "text/plain");
    });
    auto http = client();
    auto plain = http.send({.url = server.url("/echo")});
    ASSERT_TRUE(plain) << error_text(plain.error());
    EXPECT_EQ(plain->status, 200);
    EXPECT_TRUE(plain->ok());
    EXPECT_EQ(plain->body, "hello");
    EXPECT_EQ(plain->content_length, 5u);
    // Header lookup ignores letter case, so x-answer finds X-Answer.
    EXPECT_EQ(plain->header("x-answer"), "yes");
    EXPECT_EQ(plain->header("Content-Type"), "text/plain");
    EXPECT_EQ(plain->header("X-Missing"), std::nullopt);
    EXPECT_FALSE(plain->body_error);

    // The same client serves the command's next request.
    auto own_accept = http.send({.url = server.url("/echo"), .headers = {{"Accept", "application/vnd.github+json"}}});
    ASSERT_TRUE(own_accept);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Corvane/0.20.3|*/*|1");
    EXPECT_EQ(seen[1], "Corvane/0.20.3|application/vnd.github+json|1");
}

// Content-Type is sent only when the request gives one. No Expect header appears, even for a
// 200000-byte body. An empty POST and a DELETE arrive with empty bodies.
TEST(HttpClient, SendsBodiesWithTheirOwnTypeOnly) {
    LoopbackServer server;
    std::vector<std::string> seen;
    auto record = [&](const httplib::Request& request, httplib::Response& response) {
        seen.push_back(request.method + "|" + request.get_header_value("Content-Type") + "|" +
                       std::to_string(request.get_header_value_count("Expect")) + "|" + request.body);
        response.status = 201;
    };
    server.server().Post("/post", record);
    server.server().Delete("/delete", record);
    auto http = client();
    const std::string large(200000, 'x');
    ASSERT_TRUE(http.send({.method = "POST", .url = server.url("/post"),
                           .headers = {{"Content-Type", "application/json"}}, .body = R"({"a":1})"}));
    ASSERT_TRUE(http.send({.method = "POST", .url = server.url("/post"), .body = large}));
    auto empty_post = http.send({.method = "POST", .url = server.url("/post")});
    ASSERT_TRUE(empty_post);
    EXPECT_EQ(empty_post->status, 201);
    ASSERT_TRUE(http.send({.method = "DELETE", .url = server.url("/delete")}));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"(POST|application/json|0|{"a":1})");
    EXPECT_EQ(seen[1], "POST||0|" + large);
    EXPECT_EQ(seen[2], "POST||0|");
    EXPECT_EQ(seen[3], "DELETE||0|");
}

TEST(HttpClient, AnErrorStatusIsAnAnswer) {
    LoopbackServer server;
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(R"({"error":"Not here"})", "application/json");
    });
    auto answer = client().send({.url = server.url("/missing")});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->body, R"({"error":"Not here"})");
}

// /hop/n answers with alternating 302 and 307 responses until n reaches 0, so /hop/10 takes ten
// redirects and /hop/11 takes one more than allowed.
TEST(HttpClient, FollowsUpToTenRedirects) {
    LoopbackServer server;
    server.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        if (left == 0) {
            response.set_content("arrived", "text/plain");
            return;
        }
        response.status = left % 2 ? 302 : 307;
        response.set_header("Location", "/hop/" + std::to_string(left - 1));
        response.set_content("moved", "text/plain");
    });
    auto http = client();
    auto ten = http.send({.url = server.url("/hop/10")});
    ASSERT_TRUE(ten) << error_text(ten.error());
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "arrived");  // the redirects' own bodies are not part of it
    EXPECT_EQ(ten->header("Location"), std::nullopt);

    auto eleven = http.send({.url = server.url("/hop/11")});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(error_text(eleven.error()), "Maximum (10) redirects followed");
}

TEST(HttpClient, RefusesRedirectsToOtherSchemes) {
    LoopbackServer server;
    server.server().Get("/away", [](const httplib::Request&, httplib::Response& response) {
        // The redirect points at another scheme; the error text names it.
        response.set_redirect("file:///etc/passwd");
    });
    auto answer = client().send({.url = server.url("/away")});
    ASSERT_FALSE(answer);
    EXPECT_NE(error_text(answer.error()).find("file"), std::string::npos) << error_text(answer.error());
}

TEST(HttpClient, KeepsTheTokenFromAnotherHost) {
    LoopbackServer relay;
    LoopbackServer storage("localhost");
    std::vector<std::string> authorizations;
    relay.server().Get("/asset", [&](const httplib::Request& request, httplib::Response& response) {
        authorizations.push_back("relay:" + request.get_header_value("Authorization"));
        response.set_redirect(storage.url("/blob"));
    });
    storage.server().Get("/blob", [&](const httplib::Request& request, httplib::Response& response) {
        authorizations.push_back("storage:" + request.get_header_value("Authorization") + ":" +
                                 request.get_header_value("Accept"));
        response.set_content("bytes", "application/octet-stream");
    });
    auto answer = client().send({.url = relay.url("/asset"),
                                 .headers = {{"Authorization", "Bearer secret"}, {"Accept", "application/octet-stream"}}});
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(answer->body, "bytes");
    // The Authorization header is dropped on the other host, while Accept is still sent there.
    EXPECT_EQ(authorizations, (std::vector<std::string>{"relay:Bearer secret", "storage::application/octet-stream"}));
}

TEST(HttpClient, NoAnswerIsAnErrorWithLibcurlsText) {
    // A port that was just free: nothing listens there.
    int port;
    {
        LoopbackServer gone;
        // The port is read from the server's URL before the server is destroyed, so it is a port
        // on which nothing is listening.
        port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    auto answer = client().send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_FALSE(answer);
    EXPECT_NE(error_text(answer.error()).find("Failed to connect to 127.0.0.1 port"), std::string::npos)
        << error_text(answer.error());

    auto malformed = client().send({.url = "not a url"});
    ASSERT_FALSE(malformed);
    EXPECT_FALSE(error_text(malformed.error()).empty());
}

TEST(HttpClient, ABodyThatBreaksOffIsABodyError) {
    // Content-Length promises 1000 bytes but only 9 ("only this") arrive, leaving 991. The status
    // and headers still come back, with the break recorded as body_error.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Kind: cut\r\n\r\nonly this");
    auto answer = client().send({.url = server.url()});
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->content_length, 1000u);
    EXPECT_EQ(answer->header("X-Kind"), "cut");
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(error_text(*answer->body_error), "transfer closed with 991 bytes remaining to read");
}

TEST(HttpClient, CapsACollectedBody) {
    LoopbackServer server;
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(5000, 'b'), "text/plain");
    });
    auto http = client();
    // The cap is inclusive: 5000 bytes fail under 4096 and fit under exactly 5000.
    auto capped = http.send({.url = server.url("/big"), .max_body_size = 4096});
    ASSERT_TRUE(capped);
    ASSERT_TRUE(capped->body_error);
    EXPECT_EQ(error_text(*capped->body_error), "the answer is larger than 4096 bytes");
    auto fits = http.send({.url = server.url("/big"), .max_body_size = 5000});
    ASSERT_TRUE(fits);
    EXPECT_FALSE(fits->body_error);
    EXPECT_EQ(fits->body.size(), 5000u);
}

// heads holds each status seen by the head callback, length the announced length, streamed the
// concatenated chunks, and chunks the number of chunk calls.
struct Recorded {
    std::vector<long> heads;
    std::optional<std::uint64_t> length;
    std::string streamed;
    int chunks = 0;
};

// The head callback's return value decides the path: true streams the body to the chunk callback,
// false lets the client collect it into the answer. Both callbacks hold references, so the
// Recorded must outlive every send that uses the sink.
BodySink recording_sink(Recorded& recorded, bool stream = true) {
    return {.head = [&recorded, stream](const HttpResponse& head) {
                recorded.heads.push_back(head.status);
                recorded.length = head.content_length;
                return stream;
            },
            .chunk = [&recorded](std::string_view bytes) -> Status {
                recorded.streamed.append(bytes);
                ++recorded.chunks;
                return {};
            }};
}

TEST(HttpClient, StreamsTheFinalAnswersBody) {
    LoopbackServer server;
    const std::string blob(1 << 20, 'z');
    server.server().Get("/blob", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(blob, "application/octet-stream");
    });
    server.server().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 3; ++i) sink.write("piece", 5);
            sink.done();
            return true;
        });
    });
    server.server().Get("/redirect", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.url("/blob"));
    });
    auto http = client();
    // A 1 MiB body arrives in more than one chunk, both directly and after a redirect. Only the
    // final 200 head reaches the sink, and nothing is kept in answer->body.
    for (const char* path : {"/blob", "/redirect"}) {
        Recorded recorded;
        BodySink sink = recording_sink(recorded);
        auto answer = http.send({.url = server.url(path)}, sink);
        ASSERT_TRUE(answer) << error_text(answer.error());
        EXPECT_EQ(recorded.heads, std::vector<long>{200}) << path;  // the redirect's head is not shown
        EXPECT_EQ(recorded.length, blob.size());
        EXPECT_EQ(recorded.streamed, blob);
        EXPECT_GT(recorded.chunks, 1);
        EXPECT_EQ(answer->body, "");  // nothing kept in memory
    }
    Recorded chunked;
    BodySink sink = recording_sink(chunked);
    ASSERT_TRUE(http.send({.url = server.url("/chunked")}, sink));
    // A chunked answer announces no length, so content_length is nullopt.
    EXPECT_EQ(chunked.length, std::nullopt);
    EXPECT_EQ(chunked.streamed, "piecepiecepiece");
}

TEST(HttpClient, CollectsTheBodyWhenTheSinkDeclinesIt) {
    LoopbackServer server;
    server.server().Get("/denied", [](const httplib::Request&, httplib::Response& response) {
        response.status = 403;
        response.set_content(R"({"error":"No access to this app"})", "application/json");
    });
    Recorded recorded;
    BodySink sink = recording_sink(recorded, false);
    auto answer = client().send({.url = server.url("/denied")}, sink);
    ASSERT_TRUE(answer);
    EXPECT_EQ(recorded.heads, std::vector<long>{403});
    EXPECT_EQ(recorded.streamed, "");
    EXPECT_EQ(answer->body, R"({"error":"No access to this app"})");
}

// The first failing chunk stops the transfer. The send still succeeds, with the sink's text on
// sink_error and no body_error.
TEST(HttpClient, StopsWhenTheSinkFails) {
    LoopbackServer server;
    server.server().Get("/blob", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
    });
    int chunks = 0;
    BodySink sink{.head = [](const HttpResponse&) { return true; },
                  .chunk = [&](std::string_view) -> Status {
                      ++chunks;
                      return fail("No space left on device (os error 28)");
                  }};
    auto answer = client().send({.url = server.url("/blob")}, sink);
    ASSERT_TRUE(answer);
    EXPECT_EQ(chunks, 1);
    ASSERT_TRUE(answer->sink_error);
    EXPECT_EQ(error_text(*answer->sink_error), "No space left on device (os error 28)");
    EXPECT_FALSE(answer->body_error);
}

TEST(HttpClient, AnExceptionInASinkFailsTheRequestInsteadOfCrossingLibcurl) {
    LoopbackServer server;
    server.server().Get("/blob", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
    });
    // bad_alloc is reported as "out of memory", and any other exception by its own what() text.
    const auto out_of_memory = [](auto&&...) -> bool { throw std::bad_alloc(); };
    const struct {
        const char* name;
        BodySink sink;
        std::string failure;
    } cases[] = {
        {"head", {.head = out_of_memory, .chunk = [](std::string_view) -> Status { return {}; }}, "out of memory"},
        {"chunk",
         {.head = [](const HttpResponse&) { return true; },
          .chunk = [](std::string_view) -> Status { throw std::length_error("basic_string::_M_create"); }},
         "basic_string::_M_create"},
    };
    auto http = client();
    for (auto c : cases) {
        auto answer = http.send({.url = server.url("/blob")}, c.sink);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(error_text(answer.error()), c.failure) << c.name;
    }
    // The client is whole afterwards.
    auto again = http.send({.url = server.url("/blob")});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body.size(), 1u << 20);
}

TEST(HttpClient, CollectedBodiesAreCappedAt64MiBUnlessARequestSaysOtherwise) {
    LoopbackServer server;
    server.server().Get("/huge", [](const httplib::Request&, httplib::Response& response) {
        // Up to 65 pieces of 1 MiB give 65 MiB, one more than the default cap. is_writable stops
        // the loop once the client stops reading.
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            const std::string piece(1 << 20, ' ');
            for (int i = 0; i < 65 && sink.is_writable(); ++i) sink.write(piece.data(), piece.size());
            sink.done();
            return true;
        });
    });
    auto answer = client().send({.url = server.url("/huge")});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(error_text(*answer->body_error), "the answer is larger than 64 MiB");
    EXPECT_LE(answer->body.size(), kMaxCollectedBody);
}

TEST(HttpClient, StreamedBodyThatBreaksOffKeepsWhatArrived) {
    // The 10 bytes that arrived reach the sink before the break, and 100 − 10 = 90 are reported as
    // missing.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    Recorded recorded;
    BodySink sink = recording_sink(recorded);
    auto answer = client().send({.url = server.url()}, sink);
    ASSERT_TRUE(answer);
    EXPECT_EQ(recorded.streamed, "0123456789");
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(error_text(*answer->body_error), "transfer closed with 90 bytes remaining to read");
}

}  // namespace
}  // namespace corvane
