#include "platform/http_client.h"

#include <curl/curl.h>

#include <charconv>
#include <exception>
#include <new>
#include <optional>
#include <mutex>

#include "platform/http_header_text.h"
#include "support/ascii.h"
#include "support/product.h"

namespace corvane {
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

[[nodiscard]] Status global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
    return {};
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) return false;
        list = grown;
        return true;
    }
};

// What one transfer has seen so far.
struct Transfer {
    HttpResponse response;
    BodySink* sink = nullptr;
    const std::function<bool(std::uint64_t)>* keep_going = nullptr;
    std::size_t max_body_size = 0;
    bool head_complete = false;   // the final answer's headers have all arrived
    bool streaming = false;
    bool too_large = false;
    // An exception met inside a callback: libcurl is C and must never see one, so the callback
    // stops the transfer and the request fails with this text.
    std::optional<std::string> thrown;

    // Runs a callback's work; an exception stops the transfer instead of crossing libcurl.
    template <class F>
    size_t guarded(F&& work) noexcept {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            thrown = "out of memory";
        } catch (const std::exception& e) {
            thrown = e.what();
        } catch (...) {
            thrown = "unexpected failure";
        }
        return 0;  // any count but the one given stops the transfer
    }

    void begin_answer(std::string_view status_line) {
        response.headers.clear();
        response.content_length.reset();
        response.status = 0;
        // "HTTP/1.1 200 OK": the code follows the first space.
        if (auto space = status_line.find(' '); space != std::string_view::npos) {
            auto code = status_line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), response.status);
        }
    }

    // A 1xx answer is followed by the real one, and a redirect is followed by libcurl.
    bool is_final() const {
        if (response.status < 200) return false;
        return !(response.status >= 300 && response.status <= 399 && response.header("Location"));
    }

    void end_head() {
        if (!is_final()) return;
        head_complete = true;
        if (auto length = response.header("Content-Length"); length && !response.header("Transfer-Encoding")) {
            std::uint64_t value = 0;
            auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
            if (error == std::errc() && end == length->data() + length->size()) response.content_length = value;
        }
        if (sink && sink->head && sink->chunk) streaming = sink->head(response);
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.guarded([&]() -> size_t {
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            transfer.begin_answer(line);
        } else if (trim_header_space(line).empty()) {
            transfer.end_head();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer.response.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(trim_header_space(line.substr(colon + 1)))});
        }
        return size * count;
    });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.guarded([&]() -> size_t {
        const std::string_view bytes(data, size * count);
        if (transfer.streaming) {
            if (auto accepted = transfer.sink->chunk(bytes); !accepted) {
                transfer.response.sink_error = std::move(accepted.error());
                return 0;  // stops the transfer
            }
            return bytes.size();
        }
        std::string& body = transfer.response.body;
        if (transfer.max_body_size != 0 && body.size() + bytes.size() > transfer.max_body_size) {
            transfer.too_large = true;
            return 0;
        }
        body.append(bytes);
        return bytes.size();
    });
}

int on_transfer_info(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Any non-zero answer aborts the transfer; guarded() gives 0 for an exception, so it is
    // turned around here.
    const size_t going = transfer.guarded(
        [&]() -> size_t { return (*transfer.keep_going)(received < 0 ? 0 : static_cast<std::uint64_t>(received)); });
    return going ? 0 : 1;
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> http_client() {
    if (auto ready = global_init(); !ready) return fail(std::move(ready.error()));
    auto handle = std::make_unique<HttpClient::Handle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    return HttpClient(std::move(handle));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    BodySink collect;
    return send(request, collect);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, BodySink& sink) {
    CURL* curl = handle_->curl;
    // A reset keeps the open connections but forgets the previous request's options.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.sink = &sink;
    transfer.max_body_size = request.max_body_size;
    char error_buffer[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    bool has_content_type = false;
    for (const auto& h : request.headers) {
        has_content_type = has_content_type || equals_ignoring_ascii_case(h.name, "Content-Type");
        // "Name:" alone would remove a header of libcurl's; "Name;" sends it empty.
        if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return fail("out of memory");
    }
    // libcurl would add a form type to every body and ask large ones to wait for "100 Continue".
    const bool sends_body = request.body || request.method == "POST";
    if (sends_body && !has_content_type && !headers.add("Content-Type:")) return fail("out of memory");
    if (!headers.add("Expect:")) return fail("out of memory");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, product::user_agent().data());  // a literal, so NUL-terminated
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // many threads: no alarm signals for DNS
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not ours
    // libcurl's 16 KiB default takes six times the receive calls of the curl program on a fast
    // link; downloads of whole applications are the common case here.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.keep_going) {
        transfer.keep_going = &request.keep_going;
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    }

    static const std::string no_body;
    const std::string& body = request.body ? *request.body : no_body;
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (sends_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    if (code == CURLE_OK) {
        // Some answers have no body callback at all; their head is complete all the same.
        if (!transfer.head_complete) transfer.end_head();
        return std::move(transfer.response);
    }
    if (transfer.thrown) return fail(std::move(*transfer.thrown));
    if (transfer.response.sink_error) return std::move(transfer.response);
    const std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    if (transfer.too_large) {
        transfer.response.body_error = Error("the answer is larger than " + size_text(request.max_body_size));
        return std::move(transfer.response);
    }
    if (!transfer.head_complete) return fail(text);
    transfer.response.body_error = Error(text);
    return std::move(transfer.response);
}

}  // namespace corvane
