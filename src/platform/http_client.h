// The HTTP client of the release and account requests: libcurl with HTTP/1.1, the system's
// root certificates, proxies from the environment, at most 10 redirects (to http and https
// addresses only), no time-out, and the user agent "Corvane/0.20.3". libcurl's default
// Accept "*/*" is replaced by a request's own Accept header.
//
// A client belongs to one command and is used by one thread at a time; it keeps its
// connections open between the requests of that command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane {

struct HttpHeader {
    std::string name{};
    std::string value{};
};

// The most bytes a collected answer may have unless a request says otherwise. Listings,
// catalogs and account answers are far smaller; a body beyond this is refused, not held.
inline constexpr std::size_t kMaxCollectedBody = std::size_t{64} << 20;

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    // Sent as given. An "Authorization" header goes to the first host only (a redirect to
    // another host drops it) and is never written to any log.
    std::vector<HttpHeader> headers{};
    // Sent as the request body. Without a Content-Type header no type is sent.
    std::optional<std::string> body{};
    // For a collected body: the most bytes accepted, 0 for no limit.
    std::size_t max_body_size = kMaxCollectedBody;
    // Asked about once a second while the transfer runs (waiting for the answer too), and as
    // bytes arrive, with the count of body bytes received so far; false stops the transfer,
    // which then fails as a broken connection would. Unset: a transfer takes as long as it takes.
    std::function<bool(std::uint64_t received)> keep_going{};
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers{};            // of the final answer, in their order
    std::optional<std::uint64_t> content_length{};  // when the answer states its length
    std::string body{};                             // the collected body; empty when streamed

    // The answer arrived but its body broke off (or outgrew max_body_size): the client's text.
    std::optional<Error> body_error{};
    // The stream's sink refused a chunk: the sink's own error; the transfer stopped there.
    std::optional<Error> sink_error{};

    bool ok() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Takes a streamed answer.
struct BodySink {
    // Called once, with the final answer's status, headers and length, before any of its
    // body. True: the body goes to `chunk`, piece by piece; false: it is collected into
    // HttpResponse::body (say, the error text of a failed download).
    std::function<bool(const HttpResponse& head)> head{};
    // Receives the body in order. A failure stops the transfer and becomes `sink_error`.
    std::function<Status(std::string_view bytes)> chunk{};
};

class HttpClient {
public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends the request and collects the answer's body. The error means no answer arrived
    // (no connection, a TLS failure, too many redirects): libcurl's own text.
    [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request);
    // The same, with the body handed to `sink` as it arrives.
    [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, BodySink& sink);

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    friend Result<HttpClient> http_client();
    std::unique_ptr<Handle> handle_;
};

// A new client, or libcurl's text when it cannot be built.
[[nodiscard]] Result<HttpClient> http_client();

}  // namespace corvane
