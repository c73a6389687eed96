// The relay through real HTTP: the server's own HTTP layer in this process, a loopback server
// playing GitHub behind it, and a catalog naming two repositories.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "http/limits.h"
#include "relay/relay_route.h"
#include "relay/release_store.h"
#include "server/server_process.h"
#include "support/file_descriptor.h"
#include "kit/test_server.h"

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using server::kit::http;
using server::kit::HttpAnswer;
using kit::Reply;
using kit::TestServer;

// Halation carries the former id "glow", and emulsion claims only releases of the catalog
// repository whose tags start with "emulsion-v". RelayStoreHttp writes the same text into its
// store as the catalog file.
const char* const kCatalog = R"({
  "schema": 1, "suite": {"name": "Test"}, "stages": [{"id": "post", "label": "Post"}],
  "apps": [
    {"id": "halation", "formerIds": ["glow"], "name": "Halation", "stage": "post", "kind": "installable",
     "repo": "Corvane/halation", "components": []},
    {"id": "emulsion", "name": "Emulsion", "stage": "post", "kind": "installable", "repo": "Corvane/corvane",
     "tagPrefix": "emulsion-v", "components": []}
  ]
})";

// The relay's pool hands each answer back to the server's executors, so it must end after the
// server stops serving and before its executors go.
void stop_relay(std::unique_ptr<server::kit::InProcessServer>& server, std::unique_ptr<RelayService>& service) {
    // Each step checks for null, so this also runs cleanly after a SetUp that failed before the
    // service or server existed.
    if (server) server->stop();
    service.reset();
    server.reset();
}

class RelayHttp : public testing::Test {
protected:
    void SetUp() override {
        // The token file ends in a newline, yet AccessRules and the forwarding test expect the
        // bearer header without it.
        fixtures::write_file(dir / "catalog.json", kCatalog);
        fixtures::write_file(dir / "token", "server-secret\n");
        github.set_releases("Corvane/corvane", {{.tag = "v0.21.0", .assets = {{.name = "Corvane.dmg", .content = "launcher"}}},
                                                {.tag = "emulsion-v1.0.0", .assets = {{.name = "emulsion.zip", .content = "luts"}}}});
        // `listing` keeps the halation release listing as scripted, so tests can compare the
        // relay's answer with it and build asset metadata from it.
        listing = github.set_releases("Corvane/halation",
                                      {{.tag = "v1.0.0", .assets = {{.name = "halation.zip", .content = "0123456789"}}}});
        github.set_file("Corvane/corvane", "main", "docs/readme.md", "# readme");
        start();
    }

    // A fresh relay, cache included, in front of the same upstream.
    void TearDown() override { stop(); }

    void start() {
        // Stopping first lets tests call `start` again for a relay and cache with nothing kept;
        // the router is replaced so routes are not added twice.
        stop();
        router = server::http::Router();
        auto started = RelayService::start({.upstream = github.relay_url(), .upstream_token_file = (dir / "token").string(),
                                            .catalog = (dir / "catalog.json").string(), .cache_ttl = 60s},
                                           [](const std::string&) {});
        ASSERT_TRUE(started) << error_text(started.error());
        service = std::move(*started);
        // Maps a bearer token to its viewer; an unknown or absent token gives a signed-out viewer,
        // so "unknown" is answered like no token at all.
        add_relay_routes(router, *service, [this](std::string_view token) -> Result<Viewer> {
            auto found = viewers.find(std::string(token));
            return found == viewers.end() ? Viewer{} : found->second;
        });
        server = std::make_unique<server::kit::InProcessServer>(router);
        // Clearing afterwards means request counts and checks see only what the test itself
        // causes.
        github.clear_requests();
    }

    HttpAnswer get(const std::string& path, std::vector<std::string> headers = {}, std::optional<std::string> token = {}) {
        return http({.url = server->url() + path, .headers = std::move(headers), .token = std::move(token)});
    }
    std::string halation_asset() const {
        // The id comes from `kit::asset_id` for the scripted release asset, so the path names
        // halation.zip of v1.0.0.
        return "/gh/repos/Corvane/halation/releases/assets/" + std::to_string(kit::asset_id("Corvane/halation", "v1.0.0", "halation.zip"));
    }

    fixtures::TempDir dir;
    TestServer github;
    nlohmann::ordered_json listing;
    // "former" holds only the former id glow and "other" only emulsion, so halation downloads must
    // honour former ids and refuse other apps' grants.
    std::map<std::string, Viewer> viewers{{"granted", {.signed_in = true, .apps = {"halation"}}},
                                          {"former", {.signed_in = true, .apps = {"glow"}}},
                                          {"other", {.signed_in = true, .apps = {"emulsion"}}},
                                          {"all", {.signed_in = true, .all = true}},
                                          {"admin", {.signed_in = true, .admin = true}}};
    std::unique_ptr<RelayService> service;
    server::http::Router router;
    std::unique_ptr<server::kit::InProcessServer> server;

private:
    void stop() { stop_relay(server, service); }
};

// Covers the four shapes forwarded: a listing, the latest release, raw contents of the catalog
// repository and asset bytes. Every request that reached the fake GitHub must carry the server's
// own bearer token and stay under the owner's repositories.
TEST_F(RelayHttp, EachPathShapeIsForwardedWithTheServersCredentialOnly) {
    auto releases = get("/gh/repos/Corvane/halation/releases?per_page=100", {"Accept: application/vnd.github+json"}, "granted");
    EXPECT_EQ(releases.status, 200);
    EXPECT_EQ(releases.json(), nlohmann::json::parse(listing.dump()));
    auto latest = get("/gh/repos/Corvane/halation/releases/latest");
    EXPECT_EQ(latest.status, 200);
    EXPECT_EQ(latest.json()["tag_name"], "v1.0.0");
    auto raw = get("/gh/repos/Corvane/corvane/contents/docs/readme.md?ref=main", {"Accept: application/vnd.github.raw+json"});
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, "# readme");
    auto bytes = get(halation_asset(), {"Accept: application/octet-stream"}, "granted");
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.body, "0123456789");

    for (const auto& request : github.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer server-secret") << request.target;
        EXPECT_TRUE(request.target.starts_with("/gh/repos/Corvane/")) << request.target;
    }
    // The credential must not leak back to the client in any response header.
    for (const auto& [name, value] : releases.headers) EXPECT_EQ(value.find("server-secret"), std::string::npos) << name;
}

TEST_F(RelayHttp, RefusedShapesAnswerNotFoundWithoutAskingUpstream) {
    // Covers encoded dot segments, an encoded slash in a contents path and in the repository name,
    // another owner's repository, a source file in an app repository, and a non-repository API
    // path.
    for (const std::string path : {"/gh/user", "/gh/repos/Corvane/halation/%2E%2E/corvane/releases/latest",
                                   "/gh/repos/Corvane/halation/contents/a%2F..%2Fb?ref=main",
                                   "/gh/repos/Corvane%2Fhalation/releases/latest", "/gh/repos/torvalds/linux/releases/latest",
                                   "/gh/repos/Corvane/halation/contents/src/main.cpp?ref=main", "/gh/rate_limit"}) {
        auto answer = get(path, {}, "admin");
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_TRUE(answer.json()["error"].is_string()) << path << " " << answer.body;
    }
    // A client that sends dot segments as they are (curl would resolve them first).
    auto raw = server::kit::raw_exchange(
        server->port(), "GET /gh/repos/Corvane/halation/../corvane/releases/latest HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 404")) << raw;
    // The request count is checked once, after all refusals, so none of them may have asked
    // upstream.
    EXPECT_EQ(github.request_count(), 0u);
}

TEST_F(RelayHttp, UpstreamStatusesAndBodiesPassThrough) {
    struct Case {
        Reply reply;
        int status;
    };
    // The 401 and 403 here are GitHub's own and must reach the client unchanged, not be replaced
    // by the relay's sign-in or access errors.
    std::vector<Case> cases = {{Reply::json_text(R"({"message":"Bad credentials"})", 401), 401},
                               {Reply::json_text(R"({"message":"API rate limit exceeded"})", 403), 403},
                               {Reply::json_text(R"({"message":"Not Found"})", 404), 404},
                               {Reply::json_text(R"({"message":"Server Error"})", 500), 500},
                               {Reply::json_text(R"({"message":"Unavailable"})", 503), 503}};
    for (const auto& c : cases) {
        start();  // nothing kept from the case before
        github.on("GET", "/gh/repos/Corvane/halation/releases/latest", c.reply);
        auto answer = get("/gh/repos/Corvane/halation/releases/latest");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.reply.body);
    }
}

TEST_F(RelayHttp, NotModifiedForAClientHoldingTheETag) {
    github.on("GET", "/gh/repos/Corvane/halation/releases/latest", Reply::json_text("{}").with_header("ETag", "\"abc\""));
    auto first = get("/gh/repos/Corvane/halation/releases/latest");
    // Headers in `HttpAnswer` are looked up in lower case here.
    EXPECT_EQ(first.headers["etag"], "\"abc\"");
    auto second = get("/gh/repos/Corvane/halation/releases/latest", {"If-None-Match: \"abc\""});
    EXPECT_EQ(second.status, 304);
}

TEST_F(RelayHttp, KeptAnswersAreFramedAsTheRequestAsks) {
    // The first request lets the relay keep this answer, so each raw exchange below is framed from
    // what it kept.
    github.on("GET", "/gh/repos/Corvane/halation/releases/latest", Reply::json_text("{}").with_header("ETag", "\"abc\""));
    get("/gh/repos/Corvane/halation/releases/latest");  // now kept
    struct Case {
        std::string request_lines;
        std::string status_line;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Content-Length 2 is the size of the kept body "{}". An HTTP/1.0 request gets no Connection
    // header, and the 304 keeps the ETag but no length.
    const std::vector<Case> cases = {
        {"HTTP/1.1\r\nConnection: close", "HTTP/1.1 200 OK", {"Content-Length: 2\r\n", "Connection: close\r\n", "\r\n\r\n{}"}, {}},
        {"HTTP/1.0", "HTTP/1.0 200 OK", {"Content-Length: 2\r\n"}, {"Connection:"}},
        // A length on a 304 would claim a body it does not have.
        {"HTTP/1.1\r\nIf-None-Match: \"abc\"\r\nConnection: close", "HTTP/1.1 304 Not Modified", {"ETag: \"abc\"\r\n"},
         {"Content-Length"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_lines);
        // The case's text completes the request line and adds any headers; Host and the blank line
        // end the request.
        auto raw = server::kit::raw_exchange(
            server->port(), "GET /gh/repos/Corvane/halation/releases/latest " + c.request_lines + "\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(raw.starts_with(c.status_line + "\r\n")) << raw;
        for (const auto& text : c.present) EXPECT_NE(raw.find(text), std::string::npos) << text << " in " << raw;
        for (const auto& text : c.absent) EXPECT_EQ(raw.find(text), std::string::npos) << text << " in " << raw;
    }
}

TEST_F(RelayHttp, AnUnreachableUpstreamIsABadGateway) {
    // Stopping the fake GitHub leaves nothing listening at the relay's upstream address.
    github.stop();
    auto answer = get("/gh/repos/Corvane/halation/releases/latest");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.json()["error"], "Couldn't reach GitHub");
}

TEST_F(RelayHttp, AccessRulesForAssetBytes) {
    struct Case {
        std::optional<std::string> token;
        int status;
        std::string error;
    };
    // "former" reaches halation only through its former id glow, and "unknown" is no viewer at
    // all, so it gets 401 like a missing token.
    for (const auto& c : std::vector<Case>{{std::nullopt, 401, "Sign in to download"},
                                           {"unknown", 401, "Sign in to download"},
                                           {"other", 403, "No access to this app"},
                                           {"granted", 200, ""},
                                           {"former", 200, ""},
                                           {"all", 200, ""},
                                           {"admin", 200, ""}}) {
        auto answer = get(halation_asset(), {"Accept: application/octet-stream"}, c.token);
        EXPECT_EQ(answer.status, c.status) << c.token.value_or("signed out");
        if (c.status == 200) EXPECT_EQ(answer.body, "0123456789");
        else EXPECT_EQ(answer.json()["error"], c.error);
    }
    // The launcher's release in the catalog repository is fetched with no token.
    auto launcher = get("/gh/repos/Corvane/corvane/releases/assets/" +
                            std::to_string(kit::asset_id("Corvane/corvane", "v0.21.0", "Corvane.dmg")),
                        {"Accept: application/octet-stream"});
    EXPECT_EQ(launcher.status, 200) << "the launcher's own releases are anyone's";
    EXPECT_EQ(launcher.body, "launcher");
}

TEST_F(RelayHttp, AssetRedirectIsFollowedWithoutTheCredentialAndRangesPassThrough) {
    TestServer storage;
    // Only the byte request is redirected to storage; any other Accept gets the asset's metadata
    // taken from `listing`.
    github.on("GET", halation_asset(), [&](const kit::RecordedRequest& request) {
        if (request.header("Accept") == "application/octet-stream") return Reply::redirect(storage.url("/blob?sig=1"));
        return Reply::json_text(listing[0]["assets"][0].dump());
    });
    storage.on("GET", "/blob", [](const kit::RecordedRequest& request) {
        // "bytes=4-" of the 10-byte blob is bytes 4 through 9, six in all, hence 206 with "456789"
        // and "bytes 4-9/10".
        if (request.header("Range") == "bytes=4-") return Reply::bytes("456789", 206).with_header("Content-Range", "bytes 4-9/10");
        return Reply::bytes("0123456789");
    });
    auto answer = get(halation_asset(), {"Accept: application/octet-stream", "Range: bytes=4-"}, "granted");
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.body, "456789");
    EXPECT_EQ(answer.headers["content-range"], "bytes 4-9/10");
    auto at_storage = storage.last_request();
    ASSERT_TRUE(at_storage);
    // The redirected request reached storage without the server's credential.
    EXPECT_FALSE(at_storage->has_header("Authorization"));
}

// With 300 ms of upstream latency all 20 identical listings overlap, so a single upstream request
// means they were joined into one; `requests_to` counts the path without its query.
TEST_F(RelayHttp, ConcurrentIdenticalRequestsMakeOneUpstreamRequest) {
    github.set_latency(300ms);
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 20; ++i)
        clients.emplace_back([&] {
            if (get("/gh/repos/Corvane/halation/releases?per_page=100").status == 200) ++ok;
        });
    for (auto& client : clients) client.join();
    EXPECT_EQ(ok, 20);
    EXPECT_EQ(github.requests_to("/gh/repos/Corvane/halation/releases").size(), 1u);
}

TEST_F(RelayHttp, BadUpstreamsHurtNoOtherClient) {
    // An HTML body with a 200 is not judged by the relay but passed through.
    github.on("GET", "/gh/repos/Corvane/halation/releases/latest", Reply::text("<html>oops", 200, "text/html"));
    auto garbage = get("/gh/repos/Corvane/halation/releases/latest");
    EXPECT_EQ(garbage.status, 200) << "passed through as it came";
    github.on("GET", halation_asset(), [&](const kit::RecordedRequest& request) {
        // The upstream promises 1 MiB (1 << 20 bytes) and cuts the connection after 200,000, so
        // the client must see either a failed exchange (status 0) or a short body, never a
        // complete one.
        if (request.header("Accept") == "application/octet-stream") return Reply::generated(1 << 20).cut_after_bytes(200'000);
        return Reply::json_text(listing[0]["assets"][0].dump());
    });
    auto cut = get(halation_asset(), {"Accept: application/octet-stream"}, "granted");
    EXPECT_TRUE(cut.status == 0 || cut.body.size() < (1u << 20)) << "a cut upstream body never looks complete";
    // A later request on the same relay still succeeds after both bad answers.
    EXPECT_EQ(get("/gh/repos/Corvane/halation/releases?per_page=100").status, 200);
}

TEST_F(RelayHttp, LargeAssetsArriveIntact) {
    // However the upstream paces and frames the bytes, the client gets each of them once, in order.
    struct Case {
        const char* name;
        Reply reply;
    };
    // 8 << 20 is 8 MiB, large enough to need many reads and writes under each framing.
    constexpr std::uint64_t size = 8u << 20;
    for (const auto& c : {Case{"sized, as fast as it goes", Reply::generated(size).in_pieces(256 * 1024)},
                          Case{"chunked", Reply::generated(size).chunked(64 * 1024)},
                          Case{"in small paced pieces", Reply::generated(size).in_pieces(4 * 1024).at_rate(64u << 20)}}) {
        // The handler is replaced on each pass, and `c` stays alive for the whole pass that uses
        // it.
        github.on("GET", halation_asset(), [&](const kit::RecordedRequest& request) {
            if (request.header("Accept") == "application/octet-stream") return c.reply;
            return Reply::json_text(listing[0]["assets"][0].dump());
        });
        auto answer = get(halation_asset(), {"Accept: application/octet-stream"}, "granted");
        EXPECT_EQ(answer.status, 200) << c.name;
        // Compared with the same generated sequence from offset 0, so a dropped, repeated or
        // reordered piece fails the check.
        EXPECT_TRUE(answer.body == kit::generated_bytes(0, size)) << c.name << ": " << answer.body.size() << " bytes";
    }
}

// A storage host that sends an endless body as fast as its client takes it and notes when the
// client hangs up.
class EndlessStorage {
public:
    EndlessStorage() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the kernel pick a free loopback port, which `getsockname` then reads back.
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessStorage() {
        // Setting `stopping_` before joining ends the send loop in `serve`.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/blob"; }
    // Polls every 50 ms until the client has hung up or the patience runs out, and returns the
    // flag as it then stands.
    bool wait_for_hang_up(std::chrono::seconds patience) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!hung_up_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        return hung_up_;
    }

private:
    // Serves one client only. The 100 ms send and receive timeouts make blocked calls return, so
    // both loops keep rechecking `stopping_`; a receive that times out just tries again.
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        timeval patience{.tv_sec = 0, .tv_usec = 100'000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
            const auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got == 0) break;
            if (got > 0) request.append(buffer, static_cast<std::size_t>(got));
        }
        // The declared length is never reached, since the loop below sends filler until it is
        // stopped or the client goes.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1099511627776\r\n\r\n";
        const std::string piece = head + std::string(64 * 1024, 'x');
        std::size_t offset = 0;
        while (!stopping_) {
            const auto sent = ::send(client, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL);
            // A timeout or interrupt just retries; any other send error means the client closed,
            // so it counts as a hang-up. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                hung_up_ = true;
                break;
            }
            if (sent > 0) offset += static_cast<std::size_t>(sent);
            // Worked through: the first pass sends head plus 64 KiB, and offset then jumps back to
            // `head.size()`, so every later pass sends only the 64 KiB filler and the head goes
            // out once.
            if (offset == piece.size()) offset = head.size();
        }
        ::close(client);
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    // Both flags are atomic because the test thread reads them while `serve` writes them.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hung_up_{false};
    std::thread thread_;
};

TEST_F(RelayHttp, AClientLeavingMidAssetCancelsTheUpstreamTransfer) {
    EndlessStorage storage;
    github.on("GET", halation_asset(), [&](const kit::RecordedRequest& request) {
        if (request.header("Accept") == "application/octet-stream") return Reply::redirect(storage.url());
        return Reply::json_text(listing[0]["assets"][0].dump());
    });
    const std::string request = "GET " + halation_asset() +
                                " HTTP/1.1\r\nHost: x\r\nAccept: application/octet-stream\r\nAuthorization: Bearer granted\r\n\r\n";
    // Takes what arrives within one second and then leaves without reading the rest of the body.
    auto head = server::kit::raw_exchange(server->port(), request, 1s);
    EXPECT_NE(head.find("200"), std::string::npos);
    // The storage host notices the hang-up only if the relay dropped its upstream connection once
    // its client was gone.
    EXPECT_TRUE(storage.wait_for_hang_up(20s)) << "the transfer of a body nobody reads goes on";
    // The server keeps answering others, and nothing waits on the abandoned transfer.
    EXPECT_EQ(get("/gh/repos/Corvane/halation/releases/latest").status, 200);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits until every pool thread is idle, so no worker is left tied to the abandoned transfer.
    while (service->pool().thread_count() != service->pool().idle_count() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service->pool().thread_count(), service->pool().idle_count());
}

TEST_F(RelayHttp, ServerTornDownMidAssetEndsTheTransfer) {
    // A client that takes the answer's head, then nothing, and keeps its connection open: the
    // transfer is still writing to it when the server goes.
    EndlessStorage storage;
    github.on("GET", halation_asset(), [&](const kit::RecordedRequest& request) {
        if (request.header("Accept") == "application/octet-stream") return Reply::redirect(storage.url());
        return Reply::json_text(listing[0]["assets"][0].dump());
    });
    // Replaces the server from SetUp with one allowing a 500 ms stop grace, so stopping does not
    // wait long on the client that never reads.
    server = std::make_unique<server::kit::InProcessServer>(router, server::http::Limits{.stop_grace = 500ms});
    FileDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(server->port()), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + halation_asset() +
                                " HTTP/1.1\r\nHost: x\r\nAccept: application/octet-stream\r\nAuthorization: Bearer granted\r\n\r\n";
    ASSERT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char head[1024];
    // Reading one chunk confirms the answer has started before the server is stopped mid-transfer.
    ASSERT_GT(::recv(client.get(), head, sizeof head, 0), 0);

    const auto start = std::chrono::steady_clock::now();
    stop_relay(server, service);
    // Stopping must finish within 10 s, despite the client that never reads, and must also close
    // the upstream transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(storage.wait_for_hang_up(10s)) << "the transfer outlived the server";
}

}  // namespace
}  // namespace corvane::relay

namespace corvane::relay {
namespace {

// A relay over a release store, for what many clients at once do to it.
class RelayStoreHttp : public testing::Test {
protected:
    void TearDown() override { stop_relay(server, service); }

    void SetUp() override {
        // Lays out a release store with one launcher release, its 8 MiB asset of 'c' bytes, and
        // the catalog under the contents path for ref main. The service is started with only a
        // store and no upstream.
        fixtures::write_file(dir / "store/Corvane/corvane/releases.json",
                             R"([{"tag_name": "v0.21.0", "assets": [{"name": "Corvane.dmg"}]}])");
        fixtures::write_file(dir / "store/Corvane/corvane/Corvane.dmg", std::string(8u << 20, 'c'));
        fixtures::write_file(dir / "store/Corvane/corvane/contents/main/catalog/catalog.json", kCatalog);
        auto started = RelayService::start({.release_store = (dir / "store").string()}, [](const std::string&) {});
        ASSERT_TRUE(started) << error_text(started.error());
        service = std::move(*started);
        // Every caller is signed out, which is enough here because only launcher releases and
        // public listings are fetched.
        add_relay_routes(router, *service, [](std::string_view) -> Result<Viewer> { return Viewer{}; });
        server = std::make_unique<server::kit::InProcessServer>(router);
    }

    fixtures::TempDir dir;
    std::unique_ptr<RelayService> service;
    server::http::Router router;
    std::unique_ptr<server::kit::InProcessServer> server;
};

TEST_F(RelayStoreHttp, AThousandSlowDownloadsLeaveOthersServed) {
    // Raises the soft file limit to 8192, or the hard limit if lower, so that a thousand client
    // sockets and the server's side of each fit in one process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &files);

    const std::string asset = "/gh/repos/Corvane/corvane/releases/assets/" +
                              std::to_string(store_id("Corvane/corvane", "v0.21.0", "Corvane.dmg"));
    const std::string request = "GET " + asset + " HTTP/1.1\r\nHost: x\r\nAccept: application/octet-stream\r\n\r\n";
    std::vector<int> slow;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(server->port()), .sin_addr = {htonl(INADDR_LOOPBACK)}};
        // A failed connect is skipped rather than failing the test; at least 900 must succeed for
        // the test to mean anything.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            continue;
        }
        // Ask for 8 MiB and never read it: the server's writes wait on each of these.
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    EXPECT_GT(slow.size(), 900u);
    // While all those writes wait, a listing and a whole 8 MiB download must still succeed.
    auto listing = http({.url = server->url() + "/gh/repos/Corvane/corvane/releases?per_page=100"});
    EXPECT_EQ(listing.status, 200);
    auto whole = http({.url = server->url() + asset, .headers = {"Accept: application/octet-stream"}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 8u << 20);
    for (int fd : slow) ::close(fd);
}

TEST_F(RelayStoreHttp, RangesAreServedFromTheStore) {
    const std::string asset = "/gh/repos/Corvane/corvane/releases/assets/" +
                              std::to_string(store_id("Corvane/corvane", "v0.21.0", "Corvane.dmg"));
    // Bytes 100 through 199 inclusive are 100 bytes, and the total in Content-Range is the full
    // asset size, 8 << 20 = 8388608.
    auto part = http({.url = server->url() + asset, .headers = {"Accept: application/octet-stream", "Range: bytes=100-199"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, std::string(100, 'c'));
    EXPECT_EQ(part.headers["content-range"], "bytes 100-199/" + std::to_string(8u << 20));
}

}  // namespace
}  // namespace corvane::relay
