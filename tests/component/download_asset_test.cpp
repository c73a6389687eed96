// download_asset against the loopback relay: which address and headers it uses, the progress
// reports a real transfer gives, what a failed or broken answer turns into, and what it writes.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "github/api_base.h"
#include "install/download_asset.h"
#include "support/json_file.h"
#include "kit/recording_app.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::Reply;

constexpr const char* kRepo = "acme/tool";

// Builds an Asset from one entry of the listing the test server returns, so a test downloads
// exactly what a listing names. A digest that is not a JSON string becomes nullopt rather than an
// empty string.
Asset asset_from(const nlohmann::ordered_json& asset) {
    return Asset{.name = asset["name"], .browser_download_url = asset["browser_download_url"],
                 .url = asset["url"], .size = asset["size"],
                 .digest = asset["digest"].is_string() ? std::optional<std::string>(asset["digest"]) : std::nullopt};
}

// Returns a marker instead of failing when the file can't be read, so an EXPECT_EQ on the content
// reports a readable mismatch and the test goes on.
std::string file_text(const fs::path& path) {
    auto text = read_text_file(path);
    return text ? *text : "<unreadable>";
}

// Each test gets its own temp folder, a RecordingApp that keeps every event sent, and a test
// server. SetUp points the API base at the server's relay, so downloads go through it unless a
// test changes that. TearDown clears the base so no later test inherits this server's address.
class DownloadAssetTest : public ::testing::Test {
protected:
    void SetUp() override { set_api_base(server.relay_url()); }
    void TearDown() override { set_api_base(""); }

    // Publishes one release with one asset and returns that asset as the listing names it.
    Asset publish(const kit::AssetSpec& spec, const kit::GitHubRoots& roots = {}) {
        // Every publish uses the tag v1.0.0 and replaces the repository's earlier listing, so
        // asset_path below must assume that tag.
        auto listing = server.set_releases(kRepo, {{.tag = "v1.0.0", .assets = {spec}}}, roots);
        return asset_from(listing[0]["assets"][0]);
    }
    std::string asset_path(const Asset& asset) const {
        // The path where the relay serves this asset. It is derived from the same repository, tag
        // and name as the listing, so a handler registered here answers the request download_asset
        // makes.
        return kit::TestServer::asset_path(kRepo, kit::asset_id(kRepo, "v1.0.0", asset.name));
    }

    // Downloads into folder/out with the app id "tool" and the label "Plug-in", which show up in
    // progress events and the stall message. A client that can't be made becomes the download's
    // failure instead of a crash.
    Result<fs::path> download(const Asset& asset, const std::optional<std::string>& token = std::nullopt) {
        auto client = http_client();
        if (!client) return fail(std::move(client.error()));
        return download_asset(app, *client, asset, token, folder.path() / "out", "tool", "Plug-in");
    }

    // The (received, total) pairs of the progress events sent so far.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
        // Only progress events count here; other events the app records are skipped.
        for (const auto& p : app.progress()) pairs.emplace_back(p["received"], p["total"]);
        return pairs;
    }

    kit::TempFolder folder;
    kit::RecordingApp app;
    kit::TestServer server;
};

TEST_F(DownloadAssetTest, StreamsTheBodyIntoTheFolderAndReportsInSteps) {
    // 3 MiB is a whole number of 64 KiB pieces, so the extra 17 bytes arrive as a last short
    // piece, and the report at the total can't fall on a piece boundary.
    const Asset asset = publish({.name = "Tool.zip", .size = 3 * 1024 * 1024 + 17});
    server.on("GET", asset_path(asset), Reply::generated(asset.size).in_pieces(64 * 1024));

    auto path = download(asset);
    ASSERT_TRUE(path) << error_text(path.error());
    EXPECT_EQ(*path, folder.path() / "out" / "Tool.zip");
    EXPECT_EQ(file_text(*path), kit::generated_bytes(0, asset.size));

    const auto events = app.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "progress");
    EXPECT_TRUE(events.front().text.starts_with(R"({"appId":"tool","phase":"download","label":"Plug-in","received":)"))
        << events.front().text;
    const auto pairs = reports();
    std::uint64_t last = 0;
    // Every report after the previous one must advance by at least kProgressStep unless it is the
    // final one at the total. For example, with last = 0, a first report below kProgressStep fails
    // unless the whole body is that small.
    for (const auto& [received, total] : pairs) {
        EXPECT_EQ(total, asset.size);
        EXPECT_TRUE(received - last >= kProgressStep || received == total) << received;
        last = received;
    }
    EXPECT_EQ(last, asset.size) << "the last report is the one at the total";
    // With one report per full step plus one at the end, there are at most size / kProgressStep +
    // 1 reports, which shows reports are throttled rather than sent per piece.
    EXPECT_LE(pairs.size(), asset.size / kProgressStep + 1);
}

TEST_F(DownloadAssetTest, TotalIsTheStatedLengthElseTheAssetSize) {
    struct Case {
        const char* name;
        std::uint64_t listed_size;
        bool chunked;
        std::uint64_t expected_total;
        bool reports_at_end;
    } cases[] = {
        {"the stated length when the listing has no size", 0, false, 102400, true},
        {"no stated length: the listed size", 102400, true, 102400, true},
        {"no stated length, no size: unknown", 0, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Events from the previous case are cleared so that reports() sees only this case.
        app.clear_events();
        Asset asset = publish({.name = "Tool.zip", .size = 102400});
        // The server still sends 102400 bytes, but download_asset sees only the overridden size,
        // which makes the listed size an independent variable.
        asset.size = c.listed_size;
        Reply reply = Reply::generated(102400);
        // A chunked reply carries no Content-Length, which removes the stated length.
        if (c.chunked) reply.chunked(32 * 1024);
        server.on("GET", asset_path(asset), reply);
        ASSERT_TRUE(download(asset));
        const auto pairs = reports();
        if (c.reports_at_end) {
            ASSERT_EQ(pairs.size(), 1u);
            EXPECT_EQ(pairs[0], std::make_pair(std::uint64_t{102400}, c.expected_total));
        } else {
            EXPECT_TRUE(pairs.empty()) << "100 KiB never reach a step, and the end is not reported";
        }
    }
}

TEST_F(DownloadAssetTest, AddressAcceptAndTokenByCase) {
    // A second server stands in for a host other than the relay and the web root.
    kit::TestServer foreign;
    struct Case {
        const char* name;
        bool relay;
        bool token;
        bool asset_on_foreign_host;
        std::string expected_server;  // "relay" or "foreign"
        bool expect_browser_address;
        const char* accept;
        bool authorization;
    } cases[] = {
        {"token through the relay", true, true, false, "relay", false, "application/octet-stream", true},
        {"no token through the relay", true, false, false, "relay", false, "application/octet-stream", false},
        {"no token, public interface: the public download address", false, false, false, "relay", true, "*/*", false},
        {"token and an asset address on another host: no token there", true, true, true, "foreign", false,
         "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        foreign.clear_requests();
        // In all but the last case the API root is an address no test request reaches, so only the
        // relay or the web root can receive the request.
        kit::GitHubRoots roots{.api = c.asset_on_foreign_host ? foreign.base_url() : "https://api.github.com",
                                .web = server.base_url()};
        const Asset asset = publish({.name = "Tool.zip", .content = "zip bytes"}, roots);
        if (c.asset_on_foreign_host)
            foreign.on("GET", "/repos/acme/tool/releases/assets/" +
                                  std::to_string(kit::asset_id(kRepo, "v1.0.0", "Tool.zip")),
                       Reply::bytes("zip bytes"));
        // An empty base turns the relay off.
        set_api_base(c.relay ? server.relay_url() : "");

        auto path = download(asset, c.token ? std::optional<std::string>("user-token") : std::nullopt);
        ASSERT_TRUE(path) << error_text(path.error());
        EXPECT_EQ(file_text(*path), "zip bytes");

        kit::TestServer& expected = c.expected_server == "foreign" ? foreign : server;
        // Exactly one request reaches the expected server, so the case used one address and made
        // no retry there.
        ASSERT_EQ(expected.request_count(), 1u);
        const auto request = *expected.last_request();
        if (c.expect_browser_address)
            EXPECT_EQ(request.path, "/acme/tool/releases/download/v1.0.0/Tool.zip");
        else if (c.asset_on_foreign_host)
            EXPECT_TRUE(request.path.starts_with("/repos/acme/tool/releases/assets/")) << request.path;
        else
            EXPECT_EQ(request.path, asset_path(asset));
        EXPECT_EQ(request.header("Accept"), c.accept);
        EXPECT_EQ(request.header("Authorization"),
                  c.authorization ? std::optional<std::string>("Bearer user-token") : std::nullopt);
        // Both address paths send the same User-Agent.
        EXPECT_EQ(request.header("User-Agent"), "Corvane/0.20.3");
    }
}

TEST_F(DownloadAssetTest, FailedAnswersByStatus) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    } cases[] = {
        {"relay's own error text", Reply::error(403, "No access to this app"), "No access to this app"},
        {"empty 404", Reply::empty(404), "Download of Tool.zip failed (404)"},
        {"body that is not JSON", Reply::text("Bad gateway", 502), "Download of Tool.zip failed (502)"},
        {"empty error text is the message", Reply::error(500, ""), ""},
        {"401 has no text of its own", Reply::json({{"message", "Bad credentials"}}, 401),
         "Download of Tool.zip failed (401)"},
        {"a 429 neither", Reply::empty(429), "Download of Tool.zip failed (429)"},
    };
    const Asset asset = publish({.name = "Tool.zip", .size = 10});
    // The same asset is reused; each server.on replaces the previous reply for that path.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", asset_path(asset), c.reply);
        auto path = download(asset);
        ASSERT_FALSE(path);
        EXPECT_EQ(error_text(path.error()), c.error);
        EXPECT_FALSE(fs::exists(folder.path() / "out" / "Tool.zip")) << "no file for a failed answer";
    }
    // No case reports progress, because a failed status ends the download before any body is
    // taken.
    EXPECT_TRUE(app.progress().empty());
}

TEST_F(DownloadAssetTest, NoAnswerAndBrokenBodies) {
    const Asset asset = publish({.name = "Tool.zip", .size = 6'000'000});
    {
        SCOPED_TRACE("connection refused");
        kit::ClosedPort closed;
        // Nothing listens on the closed port, so the connection is refused. The cause keeps the
        // transport's text, which names the loopback address.
        set_api_base(closed.base_url() + "/gh");
        auto path = download(asset);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(), "Couldn't download Tool.zip");
        ASSERT_EQ(path.error().causes().size(), 1u);
        EXPECT_NE(path.error().causes()[0].find("127.0.0.1"), std::string::npos) << path.error().causes()[0];
        // Restores the relay, so the next block reaches the server again.
        set_api_base(server.relay_url());
    }
    {
        SCOPED_TRACE("the connection breaks after 5 MB: the part stays");
        // The connection is cut after 5,000,000 of 6,000,000 bytes. The part is kept at exactly
        // the received size, and the last report stays below the total.
        server.on("GET", asset_path(asset), Reply::generated(6'000'000).cut_after_bytes(5'000'000));
        auto path = download(asset);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(), "Download interrupted");
        EXPECT_EQ(path.error().causes().size(), 1u);
        EXPECT_EQ(fs::file_size(folder.path() / "out" / "Tool.zip"), 5'000'000u);
        EXPECT_LT(reports().back().first, 6'000'000u);
    }
}

// A server that keeps the connection open and sends (almost) nothing: the download ends one
// stall window later with the text that says what to do, and the part received stays.
TEST_F(DownloadAssetTest, AStalledDownloadFailsAndKeepsItsPart) {
    // The stall window is set to one second for this test only; ScopedEnv restores the variable
    // when it goes out of scope.
    kit::ScopedEnv window("CORVANE_DOWNLOAD_STALL_SECONDS", "1");
    const std::string stalled =
        "Plug-in stopped downloading: less than 1 KB a second arrived for 1 second. Check your internet connection, "
        "then try again.";
    // One byte every 100 ms is 10 bytes a second, far under the 1 KB minimum, so a steady trickle
    // still counts as a stall. When the answer never starts, no file exists at all.
    const struct {
        const char* name;
        Reply reply;
        bool part_stays;
    } cases[] = {
        {"nothing more after 300 KB", Reply::generated(1'000'000).in_pieces(300'000, std::chrono::hours(1)), true},
        {"a byte every 100 ms", Reply::generated(1'000'000).in_pieces(1, std::chrono::milliseconds(100)), true},
        {"no answer at all", Reply::generated(1'000'000).after(std::chrono::hours(1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing out first makes the existence check reflect only this case.
        fs::remove_all(folder.path() / "out");
        const Asset asset = publish({.name = "Tool.zip", .size = 1'000'000});
        server.on("GET", asset_path(asset), c.reply);
        auto path = download(asset);
        ASSERT_FALSE(path);
        EXPECT_EQ(error_text(path.error()), stalled);
        const fs::path part = folder.path() / "out" / "Tool.zip";
        EXPECT_EQ(fs::exists(part), c.part_stays);
        if (c.part_stays) EXPECT_LT(fs::file_size(part), 1'000'000u);
    }
}

TEST_F(DownloadAssetTest, TheStallWindowIsAWholeNumberOfSeconds) {
    const struct {
        std::optional<std::string> set;
        std::chrono::milliseconds window;
    } cases[] = {
        {std::nullopt, std::chrono::seconds(60)}, {"5", std::chrono::seconds(5)},   {"0", std::chrono::seconds(60)},
        {"-5", std::chrono::seconds(60)},         {"5s", std::chrono::seconds(60)}, {"", std::chrono::seconds(60)},
    };
    for (const auto& c : cases) {
        kit::ScopedEnv window("CORVANE_DOWNLOAD_STALL_SECONDS", c.set);
        EXPECT_EQ(download_stall_rule().window, c.window) << c.set.value_or("unset");
        EXPECT_EQ(download_stall_rule().min_bytes_per_second, 1024u);
    }
}

// The file is written beside the receiving, so a failed write is found after its chunk has
// been taken: it must still fail the download with the system's text, whether it comes while
// the body streams in (a body longer than the writer's buffers) or only at its end.
TEST_F(DownloadAssetTest, AWriteThatFailsFailsTheDownload) {
    fs::create_directories(folder.path() / "out");
    // Writes to /dev/full fail with "No space left on device", and the symlink makes the
    // downloaded file resolve there.
    fs::create_symlink("/dev/full", folder.path() / "out" / "Tool.zip");
    // 5000 bytes fit within the writer's buffers, so the failure shows at the end; 9,000,001 bytes
    // exceed them, so it shows mid-stream.
    for (const std::uint64_t size : {std::uint64_t{5000}, std::uint64_t{9'000'001}}) {
        // A nullopt digest lets the server publish the real digest, while an empty one publishes
        // none. This covers the write failure both with and without hashing.
        for (const bool digest : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (digest ? " bytes with a digest" : " bytes without"));
            const Asset asset = publish({.name = "Tool.zip", .size = size, .digest = digest ? std::nullopt
                                                                                            : std::optional<std::string>("")});
            server.on("GET", asset_path(asset), Reply::generated(size).in_pieces(100'000));
            auto path = download(asset);
            ASSERT_FALSE(path);
            EXPECT_EQ(error_text(path.error()), "No space left on device (os error 28)");
        }
    }
}

TEST_F(DownloadAssetTest, BytesThatAreNotTheReleasesFailAndGo) {
    const std::string zeros = "sha256:" + std::string(64, '0');
    struct Case {
        const char* name;
        kit::AssetSpec published;
        Reply reply;
        std::string error;  // "" for a download that succeeds
    } cases[] = {
        {"closed early without a stated length", {.name = "Tool.zip", .size = 102400},
         Reply::generated(102400).until_close().cut_after_bytes(40000), "Download of Tool.zip was cut short"},
        {"more than the listed size", {.name = "Tool.zip", .size = 1000}, Reply::generated(2000).until_close(),
         "Download of Tool.zip was longer than the release says (2000 bytes instead of 1000)"},
        {"a stated length that is not the listed size", {.name = "Tool.zip", .size = 1000}, Reply::generated(999),
         "Download of Tool.zip was cut short"},
        {"bytes that are not the published ones", {.name = "Tool.zip", .size = 5000, .digest = zeros},
         Reply::generated(5000), "Tool.zip didn't match its published checksum"},
        {"a digest that is not hexadecimal", {.name = "Tool.zip", .size = 5000, .digest = "sha256:xyz"},
         Reply::generated(5000), "Tool.zip didn't match its published checksum"},
        {"the published digest", {.name = "Tool.zip", .size = 300000}, Reply::generated(300000).chunked(7000), ""},
        // Longer than every buffer the hash is handed together, so receiving waits for hashing.
        {"the published digest of a long body", {.name = "Tool.zip", .size = 9'000'001},
         Reply::generated(9'000'001).in_pieces(100'000), ""},
        {"a long body that is not the published one", {.name = "Tool.zip", .size = 9'000'001, .digest = zeros},
         Reply::generated(9'000'001).in_pieces(100'000), "Tool.zip didn't match its published checksum"},
        {"no digest published", {.name = "Tool.zip", .size = 5000, .digest = ""}, Reply::generated(5000), ""},
        {"a digest of another kind", {.name = "Tool.zip", .size = 5000, .digest = "sha512:" + std::string(128, '0')},
         Reply::generated(5000), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Asset asset = publish(c.published);
        server.on("GET", asset_path(asset), c.reply);
        auto path = download(asset);
        if (c.error.empty()) {
            ASSERT_TRUE(path) << error_text(path.error());
            EXPECT_EQ(file_text(*path), kit::generated_bytes(0, c.published.size));
            continue;
        }
        ASSERT_FALSE(path);
        EXPECT_EQ(error_text(path.error()), c.error);
        // A body that fails these checks is deleted, unlike an interrupted or stalled one, whose
        // part is kept.
        EXPECT_FALSE(fs::exists(folder.path() / "out" / "Tool.zip")) << "the wrong file is removed";
    }
}

TEST_F(DownloadAssetTest, ThePublishedDigestIsReadInAnyLetterCase) {
    kit::AssetSpec spec{.name = "Tool.zip", .content = "zip bytes"};
    Asset asset = publish(spec);
    ASSERT_TRUE(asset.digest);
    // Uppercases the whole digest, then restores the 7-character lowercase prefix, so only the hex
    // digits change case.
    for (char& c : *asset.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    asset.digest = "sha256:" + asset.digest->substr(7);
    auto path = download(asset);
    ASSERT_TRUE(path) << error_text(path.error());
    EXPECT_EQ(file_text(*path), "zip bytes");
}

TEST_F(DownloadAssetTest, WhatItWrites) {
    {
        SCOPED_TRACE("an existing file is overwritten from its start");
        fs::create_directories(folder.path() / "out");
        // A 5000-byte file already there must be truncated, so exactly the three new bytes remain.
        std::ofstream(folder.path() / "out" / "Tool.zip") << std::string(5000, 'x');
        const Asset asset = publish({.name = "Tool.zip", .content = "new"});
        auto path = download(asset);
        ASSERT_TRUE(path);
        EXPECT_EQ(file_text(*path), "new");
    }
    for (const std::string name : {"../x.zip", "..", ".", "a/b.zip"}) {
        SCOPED_TRACE("a name that is not a plain file name: " + name);
        // The asset is published as ok.zip so its addresses are valid, then renamed, so the
        // refusal comes from the name alone.
        auto listing = server.set_releases(kRepo, {{.tag = "v1.0.0", .assets = {{.name = "ok.zip", .content = "x"}}}});
        Asset asset = asset_from(listing[0]["assets"][0]);
        asset.name = name;
        auto path = download(asset);
        ASSERT_FALSE(path);
        EXPECT_EQ(error_text(path.error()), "Refusing to save a download named " + name);
        // Neither the parent folder nor a subfolder of out gets a file, so the name was refused
        // before anything was written.
        EXPECT_FALSE(fs::exists(folder.path() / "x.zip"));
        EXPECT_FALSE(fs::exists(folder.path() / "out" / "a"));
    }
    {
        SCOPED_TRACE("the folder cannot be made: the system's text alone");
        // A regular file named blocker makes blocker/sub impossible to create.
        std::ofstream(folder.path() / "blocker") << "file";
        const Asset asset = publish({.name = "Tool.zip", .content = "x"});
        auto client = http_client();
        ASSERT_TRUE(client);
        // Called directly, because download() always writes into folder/out.
        auto path = download_asset(app, *client, asset, std::nullopt, folder.path() / "blocker" / "sub", "tool", "T");
        ASSERT_FALSE(path);
        // The failure carries only the system's message, with no causes added.
        EXPECT_TRUE(path.error().causes().empty());
        EXPECT_NE(path.error().message().find("(os error"), std::string::npos) << path.error().message();
    }
    {
        SCOPED_TRACE("an empty body gives an empty file and no report");
        app.clear_events();
        // A zero-length body still creates its file; with no bytes received there is no report.
        const Asset asset = publish({.name = "Empty.zip", .content = ""});
        auto path = download(asset);
        ASSERT_TRUE(path) << error_text(path.error());
        EXPECT_EQ(fs::file_size(*path), 0u);
        EXPECT_TRUE(app.progress().empty());
    }
}

}  // namespace
}  // namespace corvane
