// The loopback test server itself: scripted answers reach a real HTTP client byte for byte, and the
// record holds what the client sent.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_server.h"

namespace corvane::kit {
namespace {

using namespace std::chrono_literals;

// Result of one transfer. status is 0 if no response came, and content_length stays -1 when the
// response announced none.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    HeaderList headers;  // of the last response
    curl_off_t content_length = -1;
};

// A GET with no extra headers, no body and no redirect following unless set.
struct Request {
    std::string method = "GET";
    std::vector<std::string> headers{};
    std::optional<std::string> body{};
    bool follow = false;
};

// A plain libcurl transfer, as the launcher's own client makes them.
Fetched fetch(const std::string& url, const Request& request = {}) {
    Fetched out;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow ? 1L : 0L);
    // NOSIGNAL keeps libcurl from using signals for timeouts, which it requires when transfers run
    // on several threads, as the concurrent tests do.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);  // a broken server fails the test instead of hanging it
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // HEAD must use NOBODY so libcurl does not wait for a body. Other verbs than GET are sent as a
    // custom method.
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
        // The explicit size sends exactly the string's bytes rather than relying on a terminating
        // NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* sink) {
        static_cast<std::string*>(sink)->append(data, n);
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* sink) {
        auto& headers = *static_cast<HeaderList*>(sink);
        std::string line(data, n);
        // A status line starts a new response. Clearing here keeps only the final response's
        // headers after a redirect.
        if (line.starts_with("HTTP/")) headers.clear();
        // Only lines with a colon become headers, which skips the status line and the blank line.
        // "Content-Type: text/html\r\n" yields ("Content-Type", "text/html").
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of("\r\n") + 1);
            headers.emplace_back(line.substr(0, colon), value);
        }
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &out.content_length);
    curl_easy_cleanup(curl);
    // The header list is freed only after cleanup, since the handle points at it until then.
    curl_slist_free_all(list);
    return out;
}

// Each reply type keeps its status, body and content type. A header added on top reaches the
// client, and a client asking for gzip or br still gets the bytes uncompressed.
TEST(TestServer, AnswersScriptedRepliesAsScripted) {
    struct Case {
        const char* name;
        Reply reply;
        long status;
        std::string body;
        std::string content_type;
    };
    const std::vector<Case> cases = {
        {"json", Reply::json({{"status", "pending"}}), 200, R"({"status":"pending"})", "application/json; charset=utf-8"},
        {"error", Reply::error(403, "No access to this app"), 403, R"({"error":"No access to this app"})",
         "application/json; charset=utf-8"},
        {"html", Reply::text("<html>oops</html>", 502, "text/html"), 502, "<html>oops</html>", "text/html"},
        {"empty", Reply::empty(204), 204, "", ""},
        {"own-type", Reply::text("{}").with_header("content-type", "application/json").with_header("Content-Length", "99"),
         200, "{}", "application/json"},
        {"bytes", Reply::bytes(std::string("\0\x01\xff", 3)), 200, std::string("\0\x01\xff", 3), "application/octet-stream"},
    };
    TestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c is const, so the reply is copied before the case header is added.
        server.on("GET", std::string("/") + c.name, Reply(c.reply).with_header("X-Case", c.name));
        // A client asking for compression still gets the scripted bytes.
        const Fetched got = fetch(server.url(std::string("/") + c.name), {.headers = {"Accept-Encoding: gzip, br"}});
        ASSERT_EQ(got.code, CURLE_OK);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(find_header(got.headers, "content-type").value_or(""), c.content_type);
        EXPECT_EQ(find_header(got.headers, "x-case"), c.name);
        EXPECT_EQ(find_header(got.headers, "content-encoding"), std::nullopt);
        // The real length always wins: the own-type case scripts Content-Length 99, yet 2 is
        // announced.
        EXPECT_EQ(got.content_length, static_cast<curl_off_t>(c.body.size()));
    }
}

// A script for an exact target with its query beats one for the bare path. "*" matches any method,
// and a later on() for the same route replaces the earlier one.
TEST(TestServer, MatchesExactTargetsBeforePathsAndKeepsTheLatestScript) {
    TestServer server;
    server.on("GET", "/gh/repos/a/b/releases", Reply::text("any query"));
    server.on("GET", "/gh/repos/a/b/releases?per_page=100", Reply::text("exact"));
    server.on("*", "/api/me", Reply::text("first"));
    server.on("*", "/api/me", Reply::text("replaced"));
    // A list of replies is served in order, and the last one repeats once the list runs out.
    server.on("POST", "/api/device/poll", std::vector<Reply>{Reply::json({{"status", "pending"}}), Reply::json({{"status", "ok"}})});

    EXPECT_EQ(fetch(server.url("/gh/repos/a/b/releases?per_page=100")).body, "exact");
    EXPECT_EQ(fetch(server.url("/gh/repos/a/b/releases?per_page=30")).body, "any query");
    EXPECT_EQ(fetch(server.url("/gh/repos/a/b/releases")).body, "any query");
    EXPECT_EQ(fetch(server.url("/api/me"), {.method = "DELETE"}).body, "replaced");
    // HEAD is served by a GET script, but POST to a route scripted only for GET is unmatched.
    EXPECT_EQ(fetch(server.url("/gh/repos/a/b/releases"), {.method = "HEAD"}).status, 200);
    EXPECT_EQ(fetch(server.url("/gh/repos/a/b/releases"), {.method = "POST", .body = "{}"}).status, 404);

    std::vector<std::string> polls;
    for (int i = 0; i < 3; ++i) polls.push_back(fetch(server.url("/api/device/poll"), {.method = "POST", .body = "{}"}).body);
    EXPECT_EQ(polls, (std::vector<std::string>{R"({"status":"pending"})", R"({"status":"ok"})", R"({"status":"ok"})"}));

    // Unmatched /gh/ paths get GitHub's {"message":"Not Found"}; other unmatched paths get the
    // account service's {"error":"Not found"}.
    const Fetched relay_miss = fetch(server.url("/gh/repos/x/y/releases/latest"));
    EXPECT_EQ(relay_miss.status, 404);
    EXPECT_EQ(nlohmann::json::parse(relay_miss.body)["message"], "Not Found");
    const Fetched account_miss = fetch(server.url("/api/nothing"));
    EXPECT_EQ(account_miss.status, 404);
    EXPECT_EQ(account_miss.body, R"({"error":"Not found"})");

    // The fallback sees the full target, query included, and decides both status and body.
    server.otherwise([](const RecordedRequest& r) { return Reply::text("fallback for " + r.target, 418); });
    const Fetched fallback = fetch(server.url("/elsewhere?x=1"));
    EXPECT_EQ(fallback.status, 418);
    EXPECT_EQ(fallback.body, "fallback for /elsewhere?x=1");
}

TEST(TestServer, RecordsWhatWasSent) {
    TestServer server;
    // The handler reads the posted JSON, so its reply shows the body arrived intact.
    server.on("POST", "/api/requests", [](const RecordedRequest& r) {
        return Reply::json({{"status", r.json_body().value("app_id", "") == "grade" ? "sent" : "?"}});
    });
    const Fetched got = fetch(server.url("/api/requests?tag=a%20b&flag"),
                              {.method = "POST",
                               .headers = {"Authorization: Bearer tok-1", "content-type: application/json"},
                               .body = R"({"app_id":"grade","note":""})"});
    EXPECT_EQ(got.body, R"({"status":"sent"})");
    fetch(server.url("/gh/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main"));

    const auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    const RecordedRequest& post = all[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/api/requests?tag=a%20b&flag");
    EXPECT_EQ(post.path, "/api/requests");
    EXPECT_EQ(post.query, "tag=a%20b&flag");
    // Query values are percent-decoded ("a%20b" is "a b"), a name without "=" gives an empty
    // value, and an absent name gives nullopt.
    EXPECT_EQ(post.query_param("tag"), "a b");
    EXPECT_EQ(post.query_param("flag"), "");
    EXPECT_EQ(post.query_param("missing"), std::nullopt);
    // Header lookup ignores case. Server-side values such as REMOTE_ADDR never show up as headers.
    EXPECT_EQ(post.header("AUTHORIZATION"), "Bearer tok-1");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_FALSE(post.has_header("REMOTE_ADDR"));
    EXPECT_EQ(post.body, R"({"app_id":"grade","note":""})");
    EXPECT_EQ(all[1].path, "/gh/repos/Corvane/corvane/contents/catalog/catalog.json");
    EXPECT_EQ(all[1].query_param("ref"), "main");
    // Each fetch starts with fresh headers, so the token sent earlier is absent here.
    EXPECT_FALSE(all[1].has_header("Authorization"));

    // A POST without a body and without Content-Length is an empty request, not a malformed one.
    EXPECT_EQ(fetch(server.url("/api/signout"), {.method = "POST"}).status, 404);
    EXPECT_EQ(server.last_request()->method, "POST");
    EXPECT_EQ(server.last_request()->body, "");
    EXPECT_FALSE(server.last_request()->has_header("Content-Length"));
    server.on("POST", "/api/signout", Reply::empty(204));
    EXPECT_EQ(fetch(server.url("/api/signout"), {.method = "POST", .headers = {"Content-Length: 0"}}).status, 204);
    EXPECT_EQ(server.last_request()->header("Content-Length"), "0");

    EXPECT_EQ(server.requests_to("/api/requests").size(), 1u);
    server.clear_requests();
    EXPECT_EQ(server.request_count(), 0u);
    // After clear_requests, counting starts again from zero, so waiting for one request times out
    // after 50 ms.
    EXPECT_FALSE(server.wait_for_requests(1, 50ms));
}

// Each framing reaches libcurl as announced. A sized body sends Content-Length, a chunked one
// sends Transfer-Encoding, and until_close sends neither and ends by closing the connection.
TEST(TestServer, BodiesArriveAsTheirFramingAnnounces) {
    struct Case {
        const char* name;
        Reply reply;
        CURLcode code;
        std::size_t received;
        bool has_length;
        bool chunked;
    };
    // 10 MiB, that is 10,485,760 bytes.
    const std::size_t big = 10u << 20;
    const std::vector<Case> cases = {
        {"sized generated", Reply::generated(big).in_pieces(64 << 10), CURLE_OK, big, true, false},
        {"chunked", Reply::generated(300 << 10).chunked(100 << 10), CURLE_OK, 300 << 10, false, true},
        {"until close", Reply::generated(70'000).until_close(), CURLE_OK, 70'000, false, false},
        {"sized cut", Reply::generated(big).cut_after_bytes(5'000'000), CURLE_PARTIAL_FILE, 5'000'000, true, false},
        {"chunked cut", Reply::generated(big).chunked(64 << 10).cut_after_bytes(100'000), CURLE_PARTIAL_FILE, 100'000,
         false, true},
        {"sized text cut", Reply::text("0123456789").in_pieces(4).cut_after_bytes(6), CURLE_PARTIAL_FILE, 6, true,
         false},
        {"empty chunked", Reply::text("").chunked(), CURLE_OK, 0, false, true},
    };
    TestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/body", c.reply);
        const Fetched got = fetch(server.url("/body"));
        EXPECT_EQ(got.code, c.code) << curl_easy_strerror(got.code);
        EXPECT_EQ(got.status, 200);
        ASSERT_EQ(got.body.size(), c.received);
        // Generated bodies start at offset 0 of the generated sequence. Text bodies are compared
        // with their prefix: "0123456789" cut after 6 must read "012345".
        const std::string expected = c.reply.generated_size ? generated_bytes(0, c.received) : c.reply.body.substr(0, c.received);
        EXPECT_TRUE(got.body == expected) << "body bytes differ";
        EXPECT_EQ(find_header(got.headers, "Content-Length").has_value(), c.has_length);
        if (c.has_length) {
            // The announced length is the full body even when the body is cut: 10 for the text
            // case, though only 6 bytes arrive.
            EXPECT_EQ(find_header(got.headers, "Content-Length"), std::to_string(c.reply.body_size()));
        }
        EXPECT_EQ(find_header(got.headers, "Transfer-Encoding") == "chunked", c.chunked);
    }
}

// The first two 256-byte blocks differ. generated_bytes at any offset equals generated_byte taken
// one position at a time, including count 0 and unaligned offsets such as 7 and 1001.
TEST(TestServer, GeneratedBytesDoNotRepeatEvery256) {
    const std::string a = generated_bytes(0, 4096);
    EXPECT_NE(a.substr(0, 256), a.substr(256, 256));
    for (std::uint64_t offset : {0, 1, 7, 8, 1001}) {
        for (std::size_t count : {0, 1, 9, 100}) {
            std::string one_by_one;
            for (std::size_t i = 0; i < count; ++i) one_by_one += generated_byte(offset + i);
            EXPECT_EQ(generated_bytes(offset, count), one_by_one) << offset << "+" << count;
        }
    }
}

TEST(TestServer, RedirectsToASecondServer) {
    TestServer relay;
    TestServer storage;
    storage.on("GET", "/objects/tool.zip", Reply::bytes("zip bytes"));
    // The relay answers with a redirect to the storage server's address, and libcurl follows it.
    relay.on("GET", "/gh/repos/o/r/releases/assets/7", Reply::redirect(storage.url("/objects/tool.zip")));
    const Fetched got = fetch(relay.url("/gh/repos/o/r/releases/assets/7"),
                              {.headers = {"Authorization: Bearer secret", "Accept: application/octet-stream"}, .follow = true});
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.body, "zip bytes");
    EXPECT_EQ(relay.last_request()->header("Authorization"), "Bearer secret");
    ASSERT_EQ(storage.request_count(), 1u);
    // The storage server sees no Authorization, so the credential sent to the relay does not
    // follow the redirect.
    EXPECT_FALSE(storage.last_request()->has_header("Authorization"));
}

TEST(TestServer, AnswersConcurrentRequestsTogether) {
    // Each answer waits until all of them have arrived: a server that served one at a time would
    // never see the tenth while holding the first.
    constexpr std::size_t n = 10;
    TestServer server;
    // The handler captures the server by reference and blocks for up to 10 seconds until n
    // requests have been recorded.
    server.on("GET", "/slow", [&](const RecordedRequest&) {
        return server.wait_for_requests(n, 10s) ? Reply::text("together") : Reply::text("alone", 500);
    });
    std::vector<std::future<Fetched>> pending;
    // std::launch::async puts each fetch on its own thread, so all ten are in flight at once.
    for (std::size_t i = 0; i < n; ++i) pending.push_back(std::async(std::launch::async, [&] { return fetch(server.url("/slow")); }));
    for (auto& p : pending) EXPECT_EQ(p.get().body, "together");
}

TEST(TestServer, DelaysAnswersAndStopsPromptlyWhileOneIsPending) {
    TestServer server;
    // after() holds the answer back for at least that long.
    server.on("GET", "/late", Reply::text("late").after(150ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server.url("/late")).body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

    server.on("GET", "/never", Reply::text("never").after(10min));
    auto pending = std::async(std::launch::async, [&] { return fetch(server.url("/never")); });
    // Two requests count here: the earlier /late and the pending /never. Once both are recorded,
    // /never is being held.
    ASSERT_TRUE(server.wait_for_requests(2, 5s));
    const auto stopping = std::chrono::steady_clock::now();
    server.stop();
    // stop() must not wait out the 10-minute delay. The pending fetch then ends without the
    // scripted body.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_NE(pending.get().body, "never");
}

// A pace only ever slows a body down, so its lower bound holds on any machine.
TEST(TestServer, PacesABodyLikeALinkOfItsRate) {
    TestServer server;
    server.on("GET", "/paced", Reply::generated(1 << 20).in_pieces(64 << 10).at_rate(4 << 20));
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = fetch(server.url("/paced"));
    // The last piece starts where a 4 MiB/s link would be after the 15 pieces before it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 234ms);
    EXPECT_EQ(fetched.body, generated_bytes(0, 1 << 20));
}

TEST(TestServer, ClosedPortRefusesConnections) {
    ClosedPort closed;
    // A refused connection shows up as CURLE_COULDNT_CONNECT, not as an HTTP status.
    EXPECT_EQ(fetch(closed.base_url() + "/gh/repos/o/r/releases").code, CURLE_COULDNT_CONNECT);
}

TEST(TestServer, ServesReleasesAsTheServiceDoes) {
    TestServer server;
    // set_releases returns the listing it serves, in the given order: v1.2.0 stays at index 1.
    const auto listing = server.set_releases(
        "Corvane/grade",
        {{.tag = "v2.0.0-beta", .prerelease = true},
         {.tag = "v1.2.0", .name = "Grade 1.2", .body = "Notes", .assets = {{.name = "Grade.dmg", .size = 300'000}}},
         {.tag = "v1.3.0", .draft = true},
         {.tag = "v1.1.0", .assets = {{.name = "Grade.zip", .content = "PK\x03\x04"}}}});

    const Fetched all = fetch(server.url("/gh/repos/Corvane/grade/releases?per_page=100"));
    EXPECT_EQ(all.status, 200);
    // ordered_json keeps key order, so the served text must match field for field and in sequence.
    EXPECT_EQ(nlohmann::ordered_json::parse(all.body), listing);
    ASSERT_EQ(listing.size(), 4u);
    const auto& release = listing[1];
    std::vector<std::string> keys;
    for (const auto& [key, value] : release.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "assets_url", "upload_url", "html_url", "id", "author", "node_id",
                                              "tag_name", "target_commitish", "name", "draft", "immutable", "prerelease",
                                              "created_at", "updated_at", "published_at", "assets", "tarball_url",
                                              "zipball_url", "body", "reactions"}));
    EXPECT_EQ(release["name"], "Grade 1.2");
    EXPECT_EQ(release["body"], "Notes");
    // A release without a name gets a null name, and a draft has no published_at.
    EXPECT_TRUE(listing[0]["name"].is_null());
    EXPECT_TRUE(listing[2]["published_at"].is_null());
    const auto& asset = release["assets"][0];
    keys.clear();
    for (const auto& [key, value] : asset.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "id", "node_id", "name", "label", "uploader", "content_type", "state",
                                              "size", "digest", "download_count", "created_at", "updated_at",
                                              "browser_download_url"}));
    EXPECT_EQ(asset["size"], 300'000);
    EXPECT_EQ(asset["content_type"], "application/x-apple-diskimage");
    // API and download addresses use the public GitHub hosts unless a web root is given. The asset
    // id comes from asset_id on owner/repo, tag and file name.
    EXPECT_EQ(asset["url"], "https://api.github.com/repos/Corvane/grade/releases/assets/" +
                                std::to_string(asset_id("Corvane/grade", "v1.2.0", "Grade.dmg")));
    EXPECT_EQ(asset["browser_download_url"], "https://github.com/Corvane/grade/releases/download/v1.2.0/Grade.dmg");

    // Paging: 30 by default, with the service's Link header.
    std::vector<ReleaseSpec> many(45);
    for (std::size_t i = 0; i < many.size(); ++i) many[i].tag = "v1." + std::to_string(i);
    server.set_releases("o/many", many);
    const Fetched first = fetch(server.url("/gh/repos/o/many/releases"));
    EXPECT_EQ(nlohmann::json::parse(first.body).size(), 30u);
    EXPECT_NE(find_header(first.headers, "Link").value_or("").find("page=2>; rel=\"next\""), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(fetch(server.url("/gh/repos/o/many/releases?per_page=100&page=1")).body).size(), 45u);
    EXPECT_EQ(nlohmann::json::parse(fetch(server.url("/gh/repos/o/many/releases?per_page=100&page=2")).body).size(), 0u);

    // Latest: neither draft nor pre-release; none gives the service's 404.
    EXPECT_EQ(nlohmann::json::parse(fetch(server.url("/gh/repos/Corvane/grade/releases/latest")).body)["tag_name"], "v1.2.0");
    server.set_releases("o/none", {{.tag = "v0.1.0", .draft = true}});
    const Fetched none = fetch(server.url("/gh/repos/o/none/releases/latest"));
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(nlohmann::json::parse(none.body)["message"], "Not Found");

    // The asset's REST address: bytes with the octet-stream Accept, its JSON otherwise.
    const std::string dmg = TestServer::asset_path("Corvane/grade", asset["id"].get<std::uint64_t>());
    const Fetched bytes = fetch(server.url(dmg), {.headers = {"Accept: application/octet-stream"}});
    EXPECT_EQ(bytes.body.size(), 300'000u);
    // An asset given only a size serves that many generated bytes from offset 0. One with content
    // serves that content.
    EXPECT_TRUE(bytes.body == generated_bytes(0, 300'000));
    EXPECT_EQ(find_header(bytes.headers, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(nlohmann::json::parse(fetch(server.url(dmg), {.headers = {"Accept: application/vnd.github+json"}}).body)["name"],
              "Grade.dmg");
    const std::string zip = TestServer::asset_path("Corvane/grade", listing[3]["assets"][0]["id"].get<std::uint64_t>());
    EXPECT_EQ(fetch(server.url(zip), {.headers = {"Accept: application/octet-stream"}}).body, "PK\x03\x04");
}

TEST(TestServer, ServesDownloadAddressesWhenTheWebRootIsThisServer) {
    TestServer server;
    const auto listing = server.set_releases("o/r", {{.tag = "v1.0.0", .assets = {{.name = "My Tool.zip", .content = "zip"}}}},
                                             {.web = server.base_url()});
    const std::string url = listing[0]["assets"][0]["browser_download_url"];
    // With the web root set to this server, download addresses point here, and the space in the
    // file name is encoded as %20.
    EXPECT_EQ(url, server.url("/o/r/releases/download/v1.0.0/My%20Tool.zip"));
    EXPECT_EQ(fetch(url).body, "zip");
}

TEST(TestServer, ServesFileContentsRawOrAsTheServiceObject) {
    TestServer server;
    server.set_file("Corvane/corvane", "main", "catalog/catalog.json", R"({"schema":1})");
    const std::string path = TestServer::contents_path("Corvane/corvane", "catalog/catalog.json", "main");
    EXPECT_EQ(path, "/gh/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main");

    // The raw Accept type returns the file as stored. The JSON type wraps it base64-encoded with a
    // trailing newline, and another ref is 404.
    const Fetched raw = fetch(server.url(path), {.headers = {"Accept: application/vnd.github.raw+json"}});
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, R"({"schema":1})");
    const Fetched object = fetch(server.url(path), {.headers = {"Accept: application/vnd.github+json"}});
    const auto json = nlohmann::json::parse(object.body);
    EXPECT_EQ(json["encoding"], "base64");
    EXPECT_EQ(json["content"], base64_encode(R"({"schema":1})") + "\n");
    EXPECT_EQ(fetch(server.url("/gh/repos/Corvane/corvane/contents/catalog/catalog.json?ref=dev")).status, 404);
}

// 100 realistic releases serialize to between 400,000 and 650,000 bytes. The encoder pads "M" with
// two "=" and "Ma" with one, and "Man" needs none.
TEST(GitHubShapes, RealisticListingIsAboutHalfAMegabyte) {
    const std::string text = release_listing_json(realistic_releases(100), "Corvane/grade").dump();
    EXPECT_GT(text.size(), 400'000u);
    EXPECT_LT(text.size(), 650'000u);
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    EXPECT_EQ(base64_encode("Man"), "TWFu");
    EXPECT_EQ(base64_encode("M"), "TQ==");
}

}  // namespace
}  // namespace corvane::kit
