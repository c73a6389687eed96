#include "relay/github_upstream.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_header_text.h"
#include "relay/upstream_connection.h"
#include "support/ascii.h"
#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/unicode.h"

namespace corvane::relay {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxFailureBody = 64 * 1024;
// What libcurl reads from the socket at once for a collected answer.
constexpr std::size_t kCollectReceiveBytes = 128 * 1024;
// The bounds of what a streamed answer reads from the socket at once (libcurl's own bounds are
// 1 KiB and 10 MiB).
constexpr std::size_t kLeastReceiveBytes = 16 * 1024;
constexpr std::size_t kMostReceiveBytes = 2 * 1024 * 1024;

// "https://host:port" of an absolute address: where a credential may go.
std::string origin_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return "";
    const auto end = url.find_first_of("/?#", scheme + 3);
    return to_lower_ascii(url.substr(0, end));
}

struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    }
};

// Where a collected answer goes: the final head once, then its body piece by piece, up to a
// bound.
class CollectSink {
public:
    explicit CollectSink(std::size_t limit) : limit_(limit) {}
    void head(UpstreamAnswer& head) { answer = std::move(head); }
    // False stops the transfer.
    bool body(std::string_view bytes) {
        if (answer.body.size() + bytes.size() > limit_) {
            too_large = true;
            return false;
        }
        answer.body.append(bytes);
        return true;
    }
    UpstreamAnswer answer;
    bool too_large = false;

private:
    std::size_t limit_;
};

// One hop's worth of answer, its head read line by line.
struct Hop {
    CollectSink* sink = nullptr;
    int status = 0;
    std::vector<HttpHeader> headers;
    std::optional<std::uint64_t> length;
    std::optional<std::string> location;
    bool chunked = false;
    bool final = false;
    bool head_sent = false;
    bool stopped = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        hop.headers.clear();
        hop.location.reset();
        hop.length.reset();
        hop.chunked = false;
        hop.status = 0;
        if (auto space = line.find(' '); space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + std::min(line.size(), space + 4), hop.status);
    } else if (trim_header_space(line).empty()) {
        hop.final = hop.status >= 200 && !(hop.status >= 300 && hop.status <= 399 && hop.location);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        const std::string name(trim_header_space(line.substr(0, colon)));
        const std::string value(trim_header_space(line.substr(colon + 1)));
        if (equals_ignoring_ascii_case(name, "Location")) hop.location = value;
        if (equals_ignoring_ascii_case(name, "Content-Length")) {
            std::uint64_t length = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (error == std::errc() && end == value.data() + value.size()) hop.length = length;
        }
        // A body sent in chunks ends with its last chunk; any length beside it means nothing.
        if (equals_ignoring_ascii_case(name, "Transfer-Encoding") && to_lower_ascii(value).ends_with("chunked"))
            hop.chunked = true;
        if (passes_to_client(name)) hop.headers.push_back({name, value});
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    if (!hop.final) return size * count;  // a redirect's own body: nobody reads it
    if (!hop.head_sent) {
        hop.head_sent = true;
        UpstreamAnswer head{hop.status, hop.headers, ""};
        hop.sink->head(head);
    }
    if (!hop.sink->body(std::string_view(data, size * count))) {
        hop.stopped = true;
        return 0;
    }
    return size * count;
}

}  // namespace

struct GitHubUpstream::Shared {
    GitHubOptions options;
    std::string origin;
    std::mutex handles_mutex;
    std::vector<CURL*> idle_handles;  // kept for their open connections
    std::atomic<std::size_t> open_streams{0};

    // What one transfer may read ahead of its client now.
    std::size_t read_ahead() const {
        const std::size_t share = options.read_ahead_total_bytes / std::max<std::size_t>(1, open_streams);
        const std::size_t least = options.read_ahead_least_bytes;
        return std::clamp(share, least, std::max(least, options.read_ahead_bytes));
    }

    ~Shared() {
        for (CURL* handle : idle_handles) curl_easy_cleanup(handle);
    }

    CURL* take_handle() {
        {
            std::lock_guard lock(handles_mutex);
            if (!idle_handles.empty()) {
                CURL* handle = idle_handles.back();
                idle_handles.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* handle) {
        std::lock_guard lock(handles_mutex);
        if (idle_handles.size() < 64) {
            idle_handles.push_back(handle);
            return;
        }
        curl_easy_cleanup(handle);
    }

    // Runs the request, following redirects here so the credential never leaves the origin.
    // The error: no answer (no connection, TLS, a stall, too many redirects, a broken body).
    [[nodiscard]] Status run(const UpstreamRequest& request, CollectSink& sink) {
        CURL* curl = take_handle();
        if (!curl) return fail("Couldn't start a request");
        struct Return {
            Shared* shared;
            CURL* curl;
            ~Return() { shared->give_back(curl); }
        } give_back_later{this, curl};

        std::string url = options.base + request.target;
        for (int hop_number = 0; hop_number <= kMaxRedirects; ++hop_number) {
            curl_easy_reset(curl);
            Slist headers;
            headers.add("Accept: " + request.accept);
            headers.add("X-GitHub-Api-Version: 2022-11-28");
            const bool to_origin = origin_of(url) == origin;
            if (to_origin && options.token) headers.add("Authorization: Bearer " + *options.token);
            if (to_origin && request.if_none_match) headers.add("If-None-Match: " + *request.if_none_match);
            if (request.range) headers.add("Range: " + *request.range);
            headers.add("Expect:");

            Hop hop;
            hop.sink = &sink;
            char error_buffer[CURL_ERROR_SIZE] = {};
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_USERAGENT, "corvane-account-server");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kCollectReceiveBytes));
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
            const CURLcode code = curl_easy_perform(curl);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
            if (hop.stopped) return fail("The transfer was stopped");
            if (code != CURLE_OK)
                return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
            if (hop.final) {
                if (!hop.head_sent) {  // an answer without a body
                    UpstreamAnswer head{hop.status, hop.headers, ""};
                    sink.head(head);
                }
                return {};
            }
            if (!hop.location) return fail("The upstream answered without a status");
            char* next = nullptr;
            // libcurl resolves a relative Location against the address just asked.
            if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
                return fail("The upstream redirected to an address that cannot be followed");
            url = next;
        }
        return fail("The upstream redirected too often");
    }
};

namespace {

class QueueStream;
Status transfer(GitHubUpstream::Shared& shared, const UpstreamRequest& request, QueueStream& stream);

// Between the transfer's thread and the reader: the body's bytes are read straight into the
// buffer the reader takes from, and two buffers take turns, one filling while the reader writes
// the other out, so neither end waits on the other while there is room. The transfer waits
// while a buffer's worth is untaken. Where the reader hands over its client's socket (`pipe`),
// the transfer's thread writes each read out itself before the next, the way a proxy's worker
// does: the bytes leave from the core that received them, without a hand-over.
class QueueStream final : public ByteStream {
public:
    QueueStream(std::shared_ptr<GitHubUpstream::Shared> shared, UpstreamRequest request)
        : shared_(std::move(shared)) {
        ++shared_->open_streams;
        // Half the read-ahead lets a read land beside the one before it that the reader has not
        // taken yet.
        receive_bytes_ = std::clamp(shared_->read_ahead() / 2, kLeastReceiveBytes, kMostReceiveBytes);
        worker_ = std::thread([this, request = std::move(request)] {
            Status ended = transfer(*shared_, request, *this);
            std::unique_lock lock(mutex_);
            done_ = true;
            if (!ended) error_ = std::move(ended.error());
            if (piping_) {
                lock.unlock();
                end_pipe();
                return;
            }
            changed_.notify_all();
            wake(lock);
        });
    }

    ~QueueStream() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            changed_.notify_all();
        }
        worker_.join();
        --shared_->open_streams;
    }

    // Waits for the final answer's head, or the transfer's end without one.
    [[nodiscard]] Result<StreamedAnswer> wait_head(std::unique_ptr<QueueStream> self) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return head_ || done_; });
        if (!head_) return fail(error_ ? std::move(*error_) : Error("The upstream closed without answering"));
        StreamedAnswer answer{std::move(*head_), length_, nullptr};
        if (answer.head.status < 200 || answer.head.status > 299) {
            // A failure's body is small JSON the client should see whole.
            changed_.wait(lock, [&] { return done_; });
            answer.head.body = std::move(filling_);
            return answer;
        }
        lock.unlock();
        answer.body = std::move(self);
        return answer;
    }

    [[nodiscard]] std::optional<Piece> take() override {
        std::lock_guard lock(mutex_);
        if (lent_out_ || reading_) return std::nullopt;
        if (!filling_.empty()) {
            std::swap(filling_, lent_);
            filling_.clear();
            lent_out_ = true;
            changed_.notify_all();
            return Piece(std::optional<std::string_view>(lent_));
        }
        if (!done_) return std::nullopt;
        if (error_) return Piece(fail(*error_));
        if (length_ && received_ != *length_) return Piece(fail("The upstream's answer broke off"));
        return Piece(std::optional<std::string_view>());
    }

    void release() override {
        std::lock_guard lock(mutex_);
        lent_out_ = false;
    }

    void when_ready(std::function<void()> ready) override {
        std::unique_lock lock(mutex_);
        if ((filling_.empty() || reading_) && !done_) {
            ready_ = std::move(ready);
            return;
        }
        lock.unlock();
        ready();
    }

    bool pipe(int socket, std::chrono::milliseconds write_timeout, std::function<void(Piped)> done) override {
        std::lock_guard lock(mutex_);
        if (piping_ || done_ || lent_out_) return false;
        FileDescriptor own(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
        if (!own.valid()) return false;
        pipe_socket_ = std::move(own);
        write_timeout_ = write_timeout;
        piped_ = std::move(done);
        piping_ = true;
        changed_.notify_all();  // a transfer waiting for the reader to take writes out itself now
        return true;
    }

    // The transfer's side: the final answer's head, once.
    void head(UpstreamAnswer& head, std::optional<std::uint64_t> length) {
        std::lock_guard lock(mutex_);
        collecting_ = head.status < 200 || head.status > 299;
        head_ = std::move(head);
        length_ = length;
        changed_.notify_all();
    }

    // The transfer's side: reads the body from `connection` straight into the buffer the reader
    // takes from, or writes each read out to the piped socket. A failure's body is only
    // collected, up to a bound.
    [[nodiscard]] Status receive_body(UpstreamConnection& connection, const Patience& patience) {
        std::unique_lock lock(mutex_);
        while (true) {
            const std::size_t limit = collecting_ ? kMaxFailureBody : std::max(shared_->read_ahead(), receive_bytes_);
            if (!collecting_ && !piping_ && filling_.size() + receive_bytes_ > limit) {
                // Back-pressure: the transfer waits while the next read would not fit beside the
                // bytes the reader has not taken yet.
                wake(lock);
                lock.lock();
                changed_.wait(lock, [&] { return filling_.empty() || cancelled_ || piping_; });
            }
            if (piping_ && !filling_.empty()) {
                lock.unlock();
                if (auto sent = send_filling(); !sent) return sent;
                lock.lock();
            }
            if (cancelled_) return fail("The transfer was stopped");
            if (collecting_ && filling_.size() >= limit) return {};  // a huge failure text is cut off
            if (filling_.empty() && (filling_.capacity() < limit || filling_.capacity() > 2 * limit)) {
                // Sized once, so reading never moves what is already there; a buffer from a time
                // when fewer transfers ran is given up for a smaller one.
                filling_ = std::string();
                filling_.reserve(limit);
            }
            const std::size_t old = filling_.size();
            const std::size_t room = std::min(collecting_ ? limit : receive_bytes_, filling_.capacity() - old);
            // The bytes land past the end the reader can see, without the lock; `reading_` keeps
            // the reader from swapping the buffer away meanwhile. The read never waits, so the
            // reader is kept from the buffer only while bytes are copied.
            reading_ = true;
            lock.unlock();
            Result<std::optional<std::size_t>> got = connection.read_body(filling_.data() + old, room);
            lock.lock();
            reading_ = false;
            if (!got) return fail(std::move(got.error()));
            if (!*got) {
                // A reader turned away while the read ran would otherwise wait for the next bytes.
                if (!collecting_ && !piping_ && !filling_.empty()) {
                    wake(lock);
                } else {
                    lock.unlock();
                }
                if (auto arrived = connection.wait_readable(patience); !arrived) return arrived;
                lock.lock();
                continue;
            }
            if (**got == 0) return {};
            filling_.resize_and_overwrite(old + **got, [](char*, std::size_t size) { return size; });
            received_ += **got;
            if (!collecting_ && !piping_) {
                wake(lock);  // the reader may take what arrived
                lock.lock();
            }
        }
    }

    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    std::size_t receive_bytes() const { return receive_bytes_; }

private:
    // Piping: writes what has arrived to the client, waiting while its socket is full. The
    // error: the client went away or stopped reading, or the stream is being dropped. Only the
    // transfer's thread touches `filling_` once piping.
    [[nodiscard]] Status send_filling() {
        const Patience patience{write_timeout_, [this] { return cancelled(); }};
        std::string_view rest = filling_;
        while (!rest.empty()) {
            const ssize_t sent = ::send(pipe_socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                rest.remove_prefix(static_cast<std::size_t>(sent));
                sent_ += static_cast<std::uint64_t>(sent);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error::caused_by("The client went away", os_error(errno)));
            switch (wait_for_socket(pipe_socket_.get(), POLLOUT, patience)) {
                case SocketWait::ready:
                    break;
                case SocketWait::timed_out:
                    return fail("The client stopped reading");
                case SocketWait::cancelled:
                    return fail("The transfer was stopped");
            }
        }
        filling_.clear();
        return {};
    }

    // The transfer has ended while piping: what is left goes out, and the reader hears how it
    // all ended.
    void end_pipe() {
        Status ended = error_ ? Status(fail(*error_)) : send_filling();
        if (ended && length_ && received_ != *length_) ended = fail("The upstream's answer broke off");
        pipe_socket_.reset();
        std::exchange(piped_, nullptr)(Piped{.bytes = sent_, .status = std::move(ended)});
    }

    // Tells a waiting reader, outside the lock: it may take at once, from its own thread.
    void wake(std::unique_lock<std::mutex>& lock) {
        std::function<void()> ready = std::exchange(ready_, nullptr);
        lock.unlock();
        if (ready) ready();
    }

    std::shared_ptr<GitHubUpstream::Shared> shared_;
    std::size_t receive_bytes_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // for the transfer's thread and a head waited for
    std::string filling_;  // what has arrived since the reader last took
    std::string lent_;     // what the reader is writing out
    bool lent_out_ = false;
    bool reading_ = false;  // the transfer writes past the end of `filling_` without the lock
    std::function<void()> ready_;
    std::uint64_t received_ = 0;
    std::optional<UpstreamAnswer> head_;
    std::optional<std::uint64_t> length_;
    std::optional<Error> error_;
    bool done_ = false;
    bool cancelled_ = false;
    bool collecting_ = false;
    // Once `piping_` is set, `filling_` and what follows belong to the transfer's thread.
    bool piping_ = false;
    FileDescriptor pipe_socket_;
    std::chrono::milliseconds write_timeout_{0};
    std::function<void(Piped)> piped_;
    std::uint64_t sent_ = 0;
    std::thread worker_;
};

// The request line and headers for `url`, the credential only where it may go.
Result<std::string> request_text(const GitHubUpstream::Shared& shared, const std::string& url,
                                 const UpstreamRequest& request) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parts(curl_url(), curl_url_cleanup);
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fail("The upstream's address cannot be read: " + url);
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        if (curl_url_get(parts.get(), which, &text, 0) != CURLUE_OK || !text) return std::string();
        std::string copy(text);
        curl_free(text);
        return copy;
    };
    const std::string port = part(CURLUPART_PORT);
    const std::string query = part(CURLUPART_QUERY);
    std::string text = "GET " + part(CURLUPART_PATH) + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\n";
    text += "Host: " + part(CURLUPART_HOST) + (port.empty() ? "" : ":" + port) + "\r\n";
    text += "User-Agent: corvane-account-server\r\nAccept: " + request.accept + "\r\n";
    text += "X-GitHub-Api-Version: 2022-11-28\r\nConnection: close\r\n";
    const bool to_origin = origin_of(url) == shared.origin;
    if (to_origin && shared.options.token) text += "Authorization: Bearer " + *shared.options.token + "\r\n";
    if (request.range) text += "Range: " + *request.range + "\r\n";
    text += "\r\n";
    return text;
}

// The address a redirect's Location names, resolved against the address just asked.
Result<std::string> redirect_target(const std::string& url, const std::string& location) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parts(curl_url(), curl_url_cleanup);
    char* resolved = nullptr;
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parts.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parts.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved)
        return fail("The upstream redirected to an address that cannot be followed");
    std::string target(resolved);
    curl_free(resolved);
    return target;
}

// A streamed answer's transfer: the request and the answer's head are the relay's own on a
// connection libcurl opens, and the redirects are followed here, so the credential never leaves
// the origin and the body is read straight into the stream's buffer.
Status transfer(GitHubUpstream::Shared& shared, const UpstreamRequest& request, QueueStream& stream) {
    const GitHubOptions& options = shared.options;
    if (request.range && request.range->find_first_of("\r\n") != std::string::npos)
        return fail("The Range header cannot be passed on");
    const Patience patience{options.stall_timeout, [&stream] { return stream.cancelled(); }};
    std::string url = options.base + request.target;
    for (int hop_number = 0; hop_number <= kMaxRedirects; ++hop_number) {
        auto connection = UpstreamConnection::open(url, options.connect_timeout, stream.receive_bytes());
        if (!connection) return fail(std::move(connection.error()));
        auto text = request_text(shared, url, request);
        if (!text) return fail(std::move(text.error()));
        if (auto sent = connection->send_all(*text, patience); !sent) return sent;

        Hop hop;
        do {  // an interim answer (1xx) is followed by the real one
            auto head = connection->read_head(patience);
            if (!head) return fail(std::move(head.error()));
            hop = Hop();
            for (std::size_t at = 0; at < head->size();) {
                const std::size_t line_end = head->find("\r\n", at) + 2;
                on_header(head->data() + at, 1, line_end - at, &hop);
                at = line_end;
            }
        } while (hop.status >= 100 && hop.status <= 199);
        if (hop.status < 100) return fail("The upstream answered without a status");
        if (!hop.final) {
            auto next = redirect_target(url, hop.location.value_or(""));
            if (!next) return fail(std::move(next.error()));
            url = std::move(*next);
            continue;
        }
        const bool bodiless = hop.status == 204 || hop.status == 304;
        connection->start_body({.length = bodiless ? 0 : hop.length, .chunked = hop.chunked && !bodiless});
        UpstreamAnswer head{hop.status, hop.headers, ""};
        stream.head(head, hop.chunked ? std::nullopt : hop.length);
        return stream.receive_body(*connection, patience);
    }
    return fail("The upstream redirected too often");
}

}  // namespace

GitHubUpstream::GitHubUpstream(GitHubOptions options) : shared_(std::make_shared<Shared>()) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    while (options.base.ends_with('/')) options.base.pop_back();
    shared_->origin = origin_of(options.base);
    shared_->options = std::move(options);
}

GitHubUpstream::~GitHubUpstream() = default;

Result<UpstreamAnswer> GitHubUpstream::fetch(const UpstreamRequest& request) {
    CollectSink sink(shared_->options.max_collected_bytes);
    if (auto ran = shared_->run(request, sink); !ran) {
        if (sink.too_large) return fail("The upstream's answer is larger than the relay keeps");
        return fail(std::move(ran.error()));
    }
    return std::move(sink.answer);
}

Result<StreamedAnswer> GitHubUpstream::open(const UpstreamRequest& request) {
    auto stream = std::make_unique<QueueStream>(shared_, request);
    QueueStream& view = *stream;
    return view.wait_head(std::move(stream));
}

Result<std::string> read_token_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return fail("Couldn't read the upstream token file " + path);
    std::string line;
    std::getline(in, line);
    const std::string token(trim_white_space(line));
    if (token.empty()) return fail("The upstream token file " + path + " is empty");
    return token;
}

}  // namespace corvane::relay
