#include "relay/github_upstream.h"

#include <curl/curl.h>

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
#include "support/ascii.h"
#include "support/unicode.h"

namespace corvane::relay {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxFailureBody = 64 * 1024;
// What libcurl reads from the socket at once for a collected answer.
constexpr std::size_t kCollectReceiveBytes = 128 * 1024;
// The bounds of what it reads at once for a streamed one (libcurl's own bounds are 1 KiB and
// 10 MiB).
constexpr std::size_t kLeastReceiveBytes = 16 * 1024;
constexpr std::size_t kMostReceiveBytes = 1024 * 1024;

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

// Where one transfer's answer goes: the final head once, then its body piece by piece.
struct Sink {
    virtual ~Sink() = default;
    virtual void head(UpstreamAnswer& head, std::optional<std::uint64_t> length) = 0;
    // False stops the transfer.
    virtual bool body(std::string_view bytes) = 0;
    virtual bool cancelled() const { return false; }
    // What libcurl reads from the socket at once.
    virtual std::size_t receive_bytes() const { return kCollectReceiveBytes; }
    // What libcurl read at once has all been handed to `body`.
    virtual void flush() {}
};

// One hop's worth of answer as libcurl hands it over.
struct Hop {
    Sink* sink = nullptr;
    int status = 0;
    std::vector<HttpHeader> headers;
    std::optional<std::uint64_t> length;
    std::optional<std::string> location;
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
        hop.sink->head(head, hop.length);
    }
    if (!hop.sink->body(std::string_view(data, size * count))) {
        hop.stopped = true;
        return 0;
    }
    return size * count;
}

// libcurl calls this after each read from the socket while bytes flow, and about once a second
// otherwise.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Sink& sink = *static_cast<Hop*>(user)->sink;
    sink.flush();
    return sink.cancelled() ? 1 : 0;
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
    [[nodiscard]] Status run(const UpstreamRequest& request, Sink& sink) {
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
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(sink.receive_bytes()));
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
            const CURLcode code = curl_easy_perform(curl);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
            if (hop.stopped || sink.cancelled()) return fail("The transfer was stopped");
            if (code != CURLE_OK)
                return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
            if (hop.final) {
                if (!hop.head_sent) {  // an answer without a body
                    UpstreamAnswer head{hop.status, hop.headers, ""};
                    sink.head(head, hop.length);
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

class CollectSink final : public Sink {
public:
    explicit CollectSink(std::size_t limit) : limit_(limit) {}
    void head(UpstreamAnswer& head, std::optional<std::uint64_t>) override { answer = std::move(head); }
    bool body(std::string_view bytes) override {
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

// Between the transfer's thread and the reader: the bytes that have arrived and are not yet
// taken, gathered in one buffer so the reader takes them in one piece, however small the pieces
// libcurl hands over (16 KiB at most). Two buffers take turns, one filling while the reader
// writes the other out, so neither end waits on the other while there is room. The transfer
// waits while a buffer's worth is untaken.
class QueueStream final : public ByteStream, public Sink {
public:
    QueueStream(std::shared_ptr<GitHubUpstream::Shared> shared, UpstreamRequest request)
        : shared_(std::move(shared)) {
        ++shared_->open_streams;
        // The reader is woken once per read from the socket, not per piece libcurl hands over,
        // so large reads cost the fewest wake-ups on a fast link; half the read-ahead lets a
        // read land beside the one before it that the reader has not taken yet.
        receive_bytes_ = std::clamp(shared_->read_ahead() / 2, kLeastReceiveBytes, kMostReceiveBytes);
        worker_ = std::thread([this, request = std::move(request)] {
            Status ended = shared_->run(request, *this);
            std::unique_lock lock(mutex_);
            done_ = true;
            if (!ended) error_ = std::move(ended.error());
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
        if (lent_out_) return std::nullopt;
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
        if (filling_.empty() && !done_) {
            ready_ = std::move(ready);
            return;
        }
        lock.unlock();
        ready();
    }

    void head(UpstreamAnswer& head, std::optional<std::uint64_t> length) override {
        std::lock_guard lock(mutex_);
        collecting_ = head.status < 200 || head.status > 299;
        head_ = std::move(head);
        length_ = length;
        changed_.notify_all();
    }

    bool body(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        if (collecting_) {
            // A failure's text is read whole once the transfer ends; a huge one is cut off.
            if (filling_.size() + bytes.size() > kMaxFailureBody) return false;
            filling_.append(bytes);
            return true;
        }
        // Back-pressure: the transfer waits while the bytes would not fit the buffer beside
        // those the reader has not taken yet.
        const std::size_t limit = shared_->read_ahead();
        if (!filling_.empty() && filling_.size() + bytes.size() > limit) {
            wake(lock);
            lock.lock();
            changed_.wait(lock, [&] { return filling_.empty() || cancelled_; });
        }
        if (cancelled_) return false;
        if (filling_.empty()) {
            // Sized once, so appending never moves what is already there; a buffer from a time
            // when fewer transfers ran is given up for a smaller one.
            const std::size_t size = std::max(limit, bytes.size());
            if (filling_.capacity() > 2 * size) filling_ = std::string();
            filling_.reserve(size);
        }
        filling_.append(bytes);
        received_ += bytes.size();
        return true;
    }

    // libcurl has handed over all it read from the socket at once: the reader may take it.
    void flush() override {
        std::unique_lock lock(mutex_);
        if (!filling_.empty()) wake(lock);
    }

    bool cancelled() const override {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    std::size_t receive_bytes() const override { return receive_bytes_; }

private:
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
    std::string filling_;  // what libcurl has handed over since the reader last took
    std::string lent_;     // what the reader is writing out
    bool lent_out_ = false;
    std::function<void()> ready_;
    std::uint64_t received_ = 0;
    std::optional<UpstreamAnswer> head_;
    std::optional<std::uint64_t> length_;
    std::optional<Error> error_;
    bool done_ = false;
    bool cancelled_ = false;
    bool collecting_ = false;
    std::thread worker_;
};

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
