// The GitHub upstream against loopback servers that play the REST interface and the storage host
// its asset addresses redirect to.
#include "relay/github_upstream.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kit/test_server.h"

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using kit::Reply;
using kit::TestServer;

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

class GitHubUpstreamTest : public testing::Test {
protected:
    GitHubUpstream make(std::chrono::seconds stall = 30s) {
        return GitHubUpstream({.base = api.base_url(), .token = "server-secret", .stall_timeout = stall,
                               .read_ahead_bytes = 256 * 1024});
    }
    TestServer api;
    TestServer storage;
};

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
    EXPECT_EQ(opened->length, 7u);
    ASSERT_TRUE(opened->body);
    EXPECT_EQ(read_all(*opened->body).value_or("failed"), "3456789");

    auto at_storage = storage.last_request();
    ASSERT_TRUE(at_storage);
    EXPECT_FALSE(at_storage->has_header("Authorization"));
    EXPECT_EQ(api.last_request()->header("Authorization"), "Bearer server-secret");
}

TEST_F(GitHubUpstreamTest, AFailedAssetAnswerComesWholeWithoutAStream) {
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::error(404, "Not Found"));
    auto upstream = make();
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream"});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->head.status, 404);
    EXPECT_EQ(opened->head.body, R"({"error":"Not Found"})");
    EXPECT_FALSE(opened->body);
}

TEST_F(GitHubUpstreamTest, StreamsLargeBodiesIntact) {
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(8u << 20).in_pieces(64 * 1024));
    auto upstream = make();
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream"});
    ASSERT_TRUE(opened);
    auto bytes = read_all(*opened->body);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 8u << 20);
    EXPECT_EQ(*bytes, kit::generated_bytes(0, 8u << 20));
}

TEST_F(GitHubUpstreamTest, APieceStaysAsItWasUntilReleasedWhileTheTransferGoesOn) {
    // The reader dawdles over each piece, long enough for the transfer to fill its other buffer.
    constexpr std::uint64_t size = 4u << 20;
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(size).in_pieces(64 * 1024));
    auto upstream = make();
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream"});
    ASSERT_TRUE(opened);
    std::uint64_t offset = 0;
    while (true) {
        auto piece = opened->body->next();
        ASSERT_TRUE(piece) << error_text(piece.error());
        if (!*piece) break;
        std::this_thread::sleep_for(10ms);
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
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream"});
    ASSERT_TRUE(opened);
    for (std::uint64_t offset = 0; offset < 2 * 1024; offset += 1024) {
        auto piece = opened->body->next();
        ASSERT_TRUE(piece && *piece);
        EXPECT_EQ(**piece, kit::generated_bytes(offset, 1024)) << "at byte " << offset;
        opened->body->release();
    }
}

TEST_F(GitHubUpstreamTest, ABodyCutShortIsAnError) {
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(1u << 20).cut_after_bytes(100'000));
    auto upstream = make();
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream"});
    ASSERT_TRUE(opened);
    EXPECT_FALSE(read_all(*opened->body));

    api.on("GET", "/repos/o/r/releases", Reply::json_text("[1,2,3]").cut_after_bytes(3));
    EXPECT_FALSE(upstream.fetch({.target = "/repos/o/r/releases?per_page=100"}));
}

TEST_F(GitHubUpstreamTest, AStalledUpstreamIsGivenUp) {
    api.on("GET", "/repos/o/r/releases", Reply::json_text("[]").after(6s));
    auto upstream = make(1s);
    EXPECT_FALSE(upstream.fetch({.target = "/repos/o/r/releases?per_page=100"}));
}

TEST_F(GitHubUpstreamTest, AnUnreachableUpstreamIsAnError) {
    kit::ClosedPort closed;
    GitHubUpstream upstream({.base = closed.base_url()});
    EXPECT_FALSE(upstream.fetch({.target = "/repos/o/r/releases?per_page=100"}));
    EXPECT_FALSE(upstream.open({.target = "/repos/o/r/releases/assets/1", .accept = "application/octet-stream"}));
}

TEST_F(GitHubUpstreamTest, DroppingTheStreamStopsTheTransfer) {
    // 64 MiB at 64 KiB every 20 ms would take about 20 s to send.
    api.on("GET", "/repos/o/r/releases/assets/7", Reply::generated(64u << 20).in_pieces(64 * 1024, 20ms));
    auto upstream = make();
    auto opened = upstream.open({.target = "/repos/o/r/releases/assets/7", .accept = "application/octet-stream"});
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->body->next());
    const auto start = std::chrono::steady_clock::now();
    opened->body.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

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
