/*
 * Opens a raw connection through libcurl in connect-only mode and speaks HTTP/1.1 over it by hand:
 * send_all writes the request, read_head gathers bytes up to the blank line, start_body sets the
 * framing, and read_body hands over body bytes without waiting. Bytes read past a head are kept in
 * the Handle's early buffer and returned before anything new from the socket, so nothing that
 * arrived with the head is lost. Every wait polls in short steps so that a cancelled Patience is
 * noticed. Calls follow the order open, send_all, read_head, start_body, then read_body with
 * wait_readable.
 */
#include "relay/upstream_connection.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "relay/chunked_decoder.h"

namespace corvane::relay {
namespace {

// How often a wait looks whether it should give up.
constexpr std::chrono::milliseconds kWaitStep{250};
// A head larger than this is not an answer the relay passes on.
constexpr std::size_t kMostHeadBytes = 64 * 1024;

}  // namespace

SocketWait wait_for_socket(int socket, short events, const Patience& patience) {
    // The deadline starts with each call, so the stall time bounds one wait, not a whole transfer.
    const auto give_up = std::chrono::steady_clock::now() + patience.stall;
    while (true) {
        if (patience.cancelled()) return SocketWait::cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return SocketWait::timed_out;
        pollfd ready{socket, events, 0};
        // Each poll lasts at most 250 ms: a 30 s stall gives up to 120 rounds, each checking for
        // cancellation first. Error and hang-up events also count as ready, and the following
        // receive reports them.
        if (::poll(&ready, 1, static_cast<int>(std::min(left, kWaitStep).count())) > 0) return SocketWait::ready;
    }
}

struct UpstreamConnection::Handle {
    CURL* curl = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::string early;  // read past the last head: the start of what follows it
    // Index of the next byte of `early` not yet handed out.
    std::size_t early_at = 0;
    Framing framing;
    std::uint64_t body_left = 0;  // with a length
    ChunkedDecoder chunks;
    // Once set, read_body answers 0 without touching the socket.
    bool body_ended = false;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }

    // Waits until the socket is ready for `events`: the error, after the stall time without
    // it, or when the caller gives up.
    [[nodiscard]] Status wait(short events, const Patience& patience) const {
        switch (wait_for_socket(socket, events, patience)) {
            case SocketWait::ready:
                return {};
            case SocketWait::timed_out:
                return fail("The upstream stalled");
            case SocketWait::cancelled:
                break;
        }
        return fail("The transfer was stopped");
    }

    // Reads what has arrived without waiting: the count, 0 when the upstream has closed the
    // connection, nothing when none has arrived yet. Bytes read past a head come first.
    [[nodiscard]] Result<std::optional<std::size_t>> receive_now(char* into, std::size_t room) {
        if (early_at < early.size()) {
            const std::size_t count = std::min(room, early.size() - early_at);
            std::memcpy(into, early.data() + early_at, count);
            early_at += count;
            return count;
        }
        size_t got = 0;
        const CURLcode code = curl_easy_recv(curl, into, room, &got);
        // CURLE_AGAIN means nothing has arrived yet.
        if (code == CURLE_AGAIN) return std::nullopt;
        if (code != CURLE_OK) return fail(Error::with_cause("The upstream connection failed", curl_easy_strerror(code)));
        return got;
    }

    // The same, waiting for at least one byte.
    [[nodiscard]] Result<std::size_t> receive(char* into, std::size_t room, const Patience& patience) {
        while (true) {
            auto got = receive_now(into, room);
            if (!got) return fail(std::move(got.error()));
            // A 0 here means the upstream closed, and it is returned as such.
            if (*got) return **got;
            if (auto ready = wait(POLLIN, patience); !ready) return fail(std::move(ready.error()));
        }
    }
};

UpstreamConnection::UpstreamConnection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
UpstreamConnection::UpstreamConnection(UpstreamConnection&&) noexcept = default;
UpstreamConnection& UpstreamConnection::operator=(UpstreamConnection&&) noexcept = default;
UpstreamConnection::~UpstreamConnection() = default;

Result<UpstreamConnection> UpstreamConnection::open(const std::string& url, std::chrono::seconds connect_timeout,
                                                    std::size_t receive_bytes) {
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) return fail("Couldn't start a request");
    CURL* curl = handle->curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // perform only connects, including any TLS handshake, and sends nothing; curl_easy_send and
    // curl_easy_recv carry the rest.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(receive_bytes));
    // What goes over the connection is HTTP/1.1, ours: TLS must not offer HTTP/2, and a proxy
    // must tunnel rather than be spoken to.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK)
        return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
    // The socket is needed for polling in wait_for_socket.
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &handle->socket) != CURLE_OK ||
        handle->socket == CURL_SOCKET_BAD)
        return fail("Couldn't connect to the upstream");
    return UpstreamConnection(std::move(handle));
}

Status UpstreamConnection::send_all(std::string_view bytes, const Patience& patience) {
    while (!bytes.empty()) {
        size_t sent = 0;
        const CURLcode code = curl_easy_send(handle_->curl, bytes.data(), bytes.size(), &sent);
        if (code == CURLE_AGAIN) {
            if (auto ready = handle_->wait(POLLOUT, patience); !ready) return ready;
            continue;
        }
        if (code != CURLE_OK) return fail(Error::with_cause("Couldn't send the request upstream", curl_easy_strerror(code)));
        // A partial send advances the view, and the loop sends the rest.
        bytes.remove_prefix(sent);
    }
    return {};
}

Result<std::string> UpstreamConnection::read_head(const Patience& patience) {
    Handle& h = *handle_;
    // The head begins with whatever was read past the previous answer.
    std::string head = h.early.substr(h.early_at);
    h.early.clear();
    h.early_at = 0;
    std::size_t searched = 0;
    while (true) {
        // The search restarts three bytes early so a terminator split across reads is found: after
        // 100 bytes ending in "\r\n\r", it resumes at offset 97.
        if (const auto end = head.find("\r\n\r\n", searched > 3 ? searched - 3 : 0); end != std::string::npos) {
            // What follows the blank line is the start of the body, kept for read_body.
            h.early = head.substr(end + 4);
            head.resize(end + 4);
            return head;
        }
        // Checked before each read, so a head can grow past the limit by at most one buffer before
        // it is refused.
        if (head.size() > kMostHeadBytes) return fail("The upstream's answer head is too large");
        searched = head.size();
        char buffer[16 * 1024];
        auto got = h.receive(buffer, sizeof buffer, patience);
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) return fail("The upstream closed without answering");
        head.append(buffer, *got);
    }
}

void UpstreamConnection::start_body(Framing framing) {
    Handle& h = *handle_;
    h.framing = framing;
    h.body_left = framing.length.value_or(0);
    // A fresh decoder keeps a previous chunked body's state from leaking into this one.
    h.chunks = ChunkedDecoder();
    h.body_ended = false;
}

Result<std::optional<std::size_t>> UpstreamConnection::read_body(char* into, std::size_t room) {
    Handle& h = *handle_;
    if (h.body_ended || room == 0) return std::size_t{0};
    if (h.framing.chunked) {
        // A read may hold nothing but framing: read on until some of the body comes, or its end.
        while (!h.chunks.done()) {
            auto got = h.receive_now(into, room);
            if (!got) return fail(std::move(got.error()));
            // Nothing has arrived: the caller waits with wait_readable and calls again.
            if (!*got) return std::nullopt;
            // A close before the final chunk means the body is incomplete.
            if (**got == 0) return fail("The upstream's answer broke off");
            auto body = h.chunks.decode(into, **got);
            if (!body) return fail(std::move(body.error()));
            // decode leaves the body bytes in `into`; a read holding only chunk framing gives 0
            // and the loop reads again.
            if (*body > 0) return *body;
        }
        h.body_ended = true;
        return std::size_t{0};
    }
    if (h.framing.length) {
        if (h.body_left == 0) {
            h.body_ended = true;
            return std::size_t{0};
        }
        // Capping the read at what is left keeps the bytes of a following answer on the
        // connection: with 10 bytes left and 16 KiB of room, only 10 are read.
        room = static_cast<std::size_t>(std::min<std::uint64_t>(room, h.body_left));
    }
    auto got = h.receive_now(into, room);
    if (!got || !*got) return got;
    // With neither a length nor chunks the body runs until the upstream closes, so a close is its
    // normal end.
    if (**got == 0) {
        if (h.framing.length) return fail("The upstream's answer broke off");
        h.body_ended = true;
        return std::size_t{0};
    }
    if (h.framing.length) h.body_left -= **got;
    return got;
}

// For callers whose read_body returned nothing: waits until more arrives.
Status UpstreamConnection::wait_readable(const Patience& patience) { return handle_->wait(POLLIN, patience); }

}  // namespace corvane::relay
