// The GitHub upstream against loopback servers that play the REST interface and the storage host
// its asset addresses redirect to.
#include "relay/github_upstream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/test_server.h"
#include "support/file_descriptor.h"

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using kit::Reply;
using kit::TestServer;

// Drains the stream: next gives an error, an empty piece at the end, or a piece. Each piece is
// copied before release, because a piece only holds its bytes until it is released.
Result<std::string> read_all(ByteStream& stream) {
    std::string bytes;
    while (true) {
        auto piece = stream.next();
        if (!piece) return fail(std::move(piece.error()));
        if (!*piece) return bytes;
        bytes += **piece;
        stream.release();
    }
}

// What the relay asks for an asset's bytes.
UpstreamRequest asset_request(int id) {
    // The octet-stream Accept asks for the asset's bytes; the JSON media type is sent otherwise.
    return {.target = "/repos/o/r/releases/assets/" + std::to_string(id), .accept = "application/octet-stream"};
}

class GitHubUpstreamTest : public testing::Test {
protected:
    // Each call builds a new upstream against the api server. The token is checked in the requests
    // the servers record, the stall time defaults to 30 s, and the read-ahead is 256 KiB.
    GitHubUpstream make(std::chrono::seconds stall = 30s) {
        return GitHubUpstream({.base = api.base_url(), .token = "server-secret", .stall_timeout = stall,
                               .read_ahead_bytes = 256 * 1024});
    }
    // api plays the REST interface; storage plays the host that asset addresses redirect to.
    TestServer api;
    TestServer storage;
};

// With no Accept given, fetch must send the GitHub JSON media type and the Bearer credential, and
// pass If-None-Match through. The answer's ETag must be readable by the caller.
TEST_F(GitHubUpstreamTest, SendsTheCredentialTheMediaTypeAndTheValidator) {
    api.on("GET", "/repos/o/r/releases", Reply::json_text("[]").with_header("ETag", "\"v1\""));
    auto upstream = make();
    auto answer = upstream.fetch({.target = "/repos/o/r/releases?per_page=100", .if_none_match = "\"v0\""});
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "[]");
    EXPECT_EQ(answer->header("ETag"), "\"v1\"");
    auto sent = api.last_request();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, "/repos/o/r/releases?per_page=100");
    EXPECT_EQ(sent->header("Authorization"), "Bearer server-secret");
    EXPECT_EQ(sent->header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(sent->header("If-None-Match"), "\"v0\"");
}

// The redirect leads to storage. The Range header must follow it, but the Authorization header
// must not.
TEST_F(GitHubUpstreamTest, FollowsAnAssetRedirectWithoutTheCredential) {
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::redirect(storage.url("/blob/7?signature=abc")));
    storage.on("GET", "/blob/7", [](const kit::RecordedRequest& request) {
        EXPECT_EQ(request.header("Range"), "bytes=3-");
        return Reply::bytes("3456789", 206).with_header("Content-Range", "bytes 3-9/10");
    });
    auto upstream = make();
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream",
                                 .range = "bytes=3-"});
    ASSERT_TRUE(opened) << error_text(opened.error());
    EXPECT_EQ(opened->head.status, 206);
    EXPECT_EQ(opened->head.header("Content-Range"), "bytes 3-9/10");
    // The length is the 7 bytes of the partial body, positions 3 to 9 of a 10-byte asset.
    EXPECT_EQ(opened->length, 7u);
    ASSERT_TRUE(opened->body);
    EXPECT_EQ(read_all(*opened->body).value_or("failed"), "3456789");

    auto at_storage = storage.last_request();
    ASSERT_TRUE(at_storage);
    EXPECT_FALSE(at_storage->has_header("Authorization"));
    EXPECT_EQ(api.last_request()->header("Authorization"), "Bearer server-secret");
}

// A 404 from the api is read whole into head.body, and no byte stream is opened.
TEST_F(GitHubUpstreamTest, AFailedAssetAnswerComesWholeWithoutAStream) {
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::error(404, "Not Found"));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->head.status, 404);
    EXPECT_EQ(opened->head.body, R"({"error":"Not Found"})");
    EXPECT_FALSE(opened->body);
}

TEST_F(GitHubUpstreamTest, StreamsLargeBodiesIntact) {
    // 8 MiB (8u << 20) sent in 64 KiB pieces, checked byte for byte against the generated pattern.
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(8u << 20).in_pieces(64 * 1024));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened);
    auto bytes = read_all(*opened->body);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 8u << 20);
    EXPECT_EQ(*bytes, kit::generated_bytes(0, 8u << 20));
}

// Each framing must yield the same 3 MiB. The stream states a length only when the upstream sent a
// size.
TEST_F(GitHubUpstreamTest, ReadsEveryBodyFramingIntact) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::uint64_t> length;  // what the stream states
    };
    constexpr std::uint64_t size = 3u << 20;
    const std::vector<Case> cases = {
        {"sized", Reply::generated(size).in_pieces(64 * 1024), size},
        {"chunked in small chunks", Reply::generated(size).chunked(1000), std::nullopt},
        {"chunked in large chunks", Reply::generated(size).chunked(1u << 20), std::nullopt},
        {"until the upstream closes", Reply::generated(size).until_close(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.on("GET", "/repos/o/r/releases/assets/7", c.reply);
        auto upstream = make();
        auto opened = upstream.open(asset_request(7));
        ASSERT_TRUE(opened) << error_text(opened.error());
        EXPECT_EQ(opened->length, c.length);
        auto bytes = read_all(*opened->body);
        ASSERT_TRUE(bytes) << error_text(bytes.error());
        ASSERT_EQ(bytes->size(), size);
        EXPECT_TRUE(*bytes == kit::generated_bytes(0, size));
    }
}

// An error sent as chunks of 7 bytes must still arrive whole in head.body, without a stream.
TEST_F(GitHubUpstreamTest, AChunkedFailureComesWhole) {
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::error(403, "Resource not accessible").chunked(7));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened) << error_text(opened.error());
    EXPECT_EQ(opened->head.status, 403);
    EXPECT_EQ(opened->head.body, R"({"error":"Resource not accessible"})");
    EXPECT_FALSE(opened->body);
}

TEST_F(GitHubUpstreamTest, APieceStaysAsItWasUntilReleasedWhileTheTransferGoesOn) {
    // The reader dawdles over each piece, long enough for the transfer to fill its other buffer.
    constexpr std::uint64_t size = 4u << 20;
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(size).in_pieces(64 * 1024));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened);
    std::uint64_t offset = 0;
    while (true) {
        auto piece = opened->body->next();
        ASSERT_TRUE(piece) << error_text(piece.error());
        if (!*piece) break;
        // 10 ms per piece gives the transfer time to fill its other buffer while this piece is
        // still held.
        std::this_thread::sleep_for(10ms);
        // The piece must still match the pattern at its offset, so the transfer must not have
        // written over it.
        ASSERT_TRUE(**piece == kit::generated_bytes(offset, (*piece)->size())) << "at byte " << offset;
        offset += (*piece)->size();
        opened->body->release();
    }
    EXPECT_EQ(offset, size);
}

TEST_F(GitHubUpstreamTest, BytesReachTheReaderAsTheyArriveNotOnceABufferIsFull) {
    // Pieces far apart, each much smaller than the buffer: a reader kept waiting until the buffer
    // fills or the body ends would get the last two together.
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(3 * 1024).in_pieces(1024, 2s));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened);
    for (std::uint64_t offset = 0; offset < 2 * 1024; offset += 1024) {
        auto piece = opened->body->next();
        ASSERT_TRUE(piece && *piece);
        EXPECT_EQ(**piece, kit::generated_bytes(offset, 1024)) << "at byte " << offset;
        opened->body->release();
    }
}

// A body cut off after 100000 bytes must fail whether it was sent sized or chunked.
TEST_F(GitHubUpstreamTest, ABodyCutShortIsAnError) {
    for (Reply reply : {Reply::generated(1u << 20).cut_after_bytes(100'000),
                        Reply::generated(1u << 20).chunked(4096).cut_after_bytes(100'000)}) {
        api.on("GET", "/repos/o/r/releases/assets/7", reply);
        auto upstream = make();
        auto opened = upstream.open(asset_request(7));
        ASSERT_TRUE(opened);
        EXPECT_FALSE(read_all(*opened->body));
    }

    auto upstream = make();

    // A fetch whose JSON body breaks off after 3 bytes must fail, not return a partial body.
    api.on("GET", "/repos/o/r/releases", Reply::json_text("[1,2,3]").cut_after_bytes(3));
    EXPECT_FALSE(upstream.fetch({.target = "/repos/o/r/releases?per_page=100"}));
}

// The stall time is cut to 1 s, while each reply waits 6 s.
TEST_F(GitHubUpstreamTest, AStalledUpstreamIsGivenUp) {
    api.on("GET", "/repos/o/r/releases", Reply::json_text("[]").after(6s));
    auto upstream = make(1s);
    EXPECT_FALSE(upstream.fetch({.target = "/repos/o/r/releases?per_page=100"}));

    // Before the head, and in the middle of the body.
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(1024).after(6s));
    EXPECT_FALSE(upstream.open(asset_request(7)));
    api.on("GET", "/repos/o/r/releases/assets/8", Reply::generated(2048).in_pieces(1024, 6s));
    auto opened = upstream.open(asset_request(8));
    ASSERT_TRUE(opened);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_all(*opened->body));
    // The stall in the middle of the body must be noticed in well under the 6 s gap.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(GitHubUpstreamTest, AnUnreachableUpstreamIsAnError) {
    // Connecting to this address fails, so both fetch and open must return an error instead of an
    // answer.
    kit::ClosedPort closed;
    GitHubUpstream upstream({.base = closed.base_url()});
    EXPECT_FALSE(upstream.fetch({.target = "/repos/o/r/releases?per_page=100"}));
    EXPECT_FALSE(upstream.open(asset_request(1)));
}

// Only the first piece is read. Resetting the stream must end the transfer long before the roughly
// 20 s the full send would take.
TEST_F(GitHubUpstreamTest, DroppingTheStreamStopsTheTransfer) {
    // 64 MiB at 64 KiB every 20 ms would take about 20 s to send.
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(64u << 20).in_pieces(64 * 1024, 20ms));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->body->next());
    const auto start = std::chrono::steady_clock::now();
    opened->body.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// ----- piping the body to a socket

// A connected pair of sockets; the relay's end is non-blocking, as the server's connections are.
struct SocketPair {
    SocketPair() {
        int fds[2];
        // SOCK_CLOEXEC keeps the descriptors out of any child process.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        relay_end.reset(fds[0]);
        client_end.reset(fds[1]);
        ::fcntl(relay_end.get(), F_SETFL, ::fcntl(relay_end.get(), F_GETFL) | O_NONBLOCK);
    }
    // Everything the relay's end sends, until it is closed.
    std::string read_to_end() {
        std::string bytes;
        char buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(client_end.get(), buffer, sizeof buffer);
            // End of stream and a read error both end the read, and whatever arrived so far is
            // returned.
            if (n <= 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    FileDescriptor relay_end;
    FileDescriptor client_end;
};

// Pipes `stream` to the pair's relay end and waits for the outcome.
ByteStream::Piped pipe_and_wait(ByteStream& stream, SocketPair& sockets, std::chrono::milliseconds write_timeout,
                                bool& accepted) {
    // Held through a shared_ptr so the callback stays copyable, which a std::promise alone is not.
    auto outcome = std::make_shared<std::promise<ByteStream::Piped>>();
    auto ended = outcome->get_future();
    accepted = stream.pipe(sockets.relay_end.get(), write_timeout,
                           [outcome](ByteStream::Piped piped) { outcome->set_value(std::move(piped)); });
    // The stream writes to a duplicate of its own: the caller's descriptor may go at once.
    sockets.relay_end.reset();
    // A refused pipe returns a default Piped right away instead of waiting on the future.
    if (!accepted) return {};
    return ended.get();
}

TEST_F(GitHubUpstreamTest, APipedBodyGoesOnFromWhereTheReaderLeftOff) {
    constexpr std::uint64_t size = 8u << 20;
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(size).in_pieces(64 * 1024));
    auto upstream = make();
    auto opened = upstream.open(asset_request(7));
    ASSERT_TRUE(opened);
    // One piece is read and released by hand first, so piping must go on from the next byte.
    auto first = opened->body->next();
    ASSERT_TRUE(first && *first);
    const std::uint64_t taken = (*first)->size();
    opened->body->release();

    SocketPair sockets;
    std::string received;
    std::thread client([&] { received = sockets.read_to_end(); });
    bool accepted = false;
    ByteStream::Piped piped = pipe_and_wait(*opened->body, sockets, 5s, accepted);
    client.join();  // the stream closed its duplicate when it ended, which ends the client's read
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(piped.status) << error_text(piped.status.error());
    // Piped.bytes counts only what went to the socket, 8 MiB minus the first piece.
    EXPECT_EQ(piped.bytes, size - taken);
    ASSERT_EQ(received.size(), size - taken);
    EXPECT_TRUE(received == kit::generated_bytes(taken, size - taken));
}

TEST_F(GitHubUpstreamTest, PipingEndsWithTheReasonWhenTheClientOrTheUpstreamFails) {
    struct Case {
        const char* name;
        Reply reply;
        bool client_reads;
        bool client_leaves;
        std::string error;  // how the reason starts; "" any
    };
    // The first two cases pipe 64 MiB, so the socket fills long before the end. The third case's
    // upstream breaks off after 1000000 bytes while the client keeps reading.
    const std::vector<Case> cases = {
        {"client stops reading", Reply::generated(64u << 20).in_pieces(64 * 1024), false, false,
         "The client stopped reading"},
        {"client goes away", Reply::generated(64u << 20).in_pieces(64 * 1024), false, true, "The client went away"},
        {"upstream breaks off", Reply::generated(4u << 20).cut_after_bytes(1'000'000), true, false,
         "The upstream's answer broke off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.on("GET", "/repos/o/r/releases/assets/7", c.reply);
        auto upstream = make();
        auto opened = upstream.open(asset_request(7));
        ASSERT_TRUE(opened);
        SocketPair sockets;
        // Closing the client's end before piping makes the relay's writes fail at once.
        if (c.client_leaves) sockets.client_end.reset();
        std::thread client([&] {
            // When the client does not read, the socket buffer fills and the 1 s write time-out
            // must end the pipe.
            if (c.client_reads) sockets.read_to_end();
        });
        const auto start = std::chrono::steady_clock::now();
        bool accepted = false;
        ByteStream::Piped piped = pipe_and_wait(*opened->body, sockets, 1s, accepted);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // The stream and the client's end are dropped before join, so a client thread still
        // reading sees the close and returns.
        opened->body.reset();
        sockets.client_end.reset();
        client.join();
        ASSERT_TRUE(accepted);
        ASSERT_FALSE(piped.status);
        EXPECT_TRUE(error_text(piped.status.error()).starts_with(c.error)) << error_text(piped.status.error());
    }
}

// Leading and trailing spaces are trimmed and the second line is ignored. A blank first line and a
// missing file are both errors.
TEST(TokenFile, ReadsTheFirstLineTrimmed) {
    const std::string path = testing::TempDir() + "/relay-token";
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs("  ghp_secret \nsecond line\n", file);
        std::fclose(file);
    }
    EXPECT_EQ(read_token_file(path).value_or(""), "ghp_secret");
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(" \n", file);
        std::fclose(file);
    }
    EXPECT_FALSE(read_token_file(path));
    EXPECT_FALSE(read_token_file(path + ".missing"));
}

}  // namespace
}  // namespace corvane::relay
