// The relay's decisions, in-process against a scripted upstream: what is forwarded, to whom,
// and what a failure upstream turns into.
#include "relay/relay.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane::relay {
namespace {

using nlohmann::json;

class ScriptedUpstream final : public Upstream {
public:
    Result<UpstreamAnswer> fetch(const UpstreamRequest& request) override {
        // The lock guards the recorded requests and the scripted answers if the relay calls in
        // from more than one thread; each request is recorded before anything else, so even
        // refused or failing calls show up in `requests`.
        std::lock_guard lock(mutex);
        requests.push_back(request);
        // With `down` set, every call fails as an unreachable host would, and the relay is
        // expected to turn that into a 502.
        if (down) return fail("Connection refused");
        auto found = answers.find(request.target);
        // An unscripted target answers 404 with a `message` body rather than an `error` one, so
        // `error_of` reads "" for it; the UnknownAsset case expects exactly that, which shows the
        // upstream's own 404 passed through.
        if (found == answers.end()) return UpstreamAnswer{404, {}, R"({"message":"Not Found"})"};
        return found->second;
    }
    // Streaming opens are the only way bytes flow, and each success is also recorded in `opened`,
    // so a test can tell a forwarded download from a refusal decided earlier.
    Result<StreamedAnswer> open(const UpstreamRequest& request) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        if (down) return fail("Connection refused");
        opened.push_back(request);
        // The head is 200 with octet-stream, the 5 equals the size of the one piece `Bytes`
        // yields, and a fresh stream is made for each open.
        return StreamedAnswer{{200, {{"Content-Type", "application/octet-stream"}}, ""}, 5, std::make_unique<Bytes>()};
    }

    // Yields one piece and then ends: `std::exchange` returns the old flag and sets it, so the
    // first `take` sees false and gives "bytes", and each later one sees true and gives an empty
    // piece.
    struct Bytes final : ByteStream {
        bool sent = false;
        std::optional<Piece> take() override {
            if (std::exchange(sent, true)) return Piece(std::optional<std::string_view>());
            return Piece(std::optional<std::string_view>("bytes"));
        }
        // Data is always at hand, so readiness is signalled at once, on the caller's thread.
        void when_ready(std::function<void()> ready) override { ready(); }
        void release() override {}
    };

    // Scripts an asset's metadata answer; the tag inside `browser_download_url` is the only
    // per-asset detail, so the assets in the shared repository differ only by it.
    void asset(const std::string& repository, std::uint64_t id, const std::string& tag) {
        answers["/repos/" + repository + "/releases/assets/" + std::to_string(id)] = UpstreamAnswer{
            200, {}, json{{"id", id}, {"browser_download_url", "https://github.com/" + repository + "/releases/download/" + tag + "/x.zip"}}.dump()};
    }

    std::mutex mutex;
    bool down = false;
    std::map<std::string, UpstreamAnswer> answers;
    std::vector<UpstreamRequest> requests;
    std::vector<UpstreamRequest> opened;
};

// The built-in catalog stands in until a load: halation in its own repository, framewise with the
// former id "shotlist", emulsion-luts sharing the catalog repository by its tag prefix.
class RelayAccess : public testing::Test {
protected:
    // Assets 3 to 5 all live in the catalog repository: v0.21.0 is a launcher release anyone may
    // fetch, emulsion-v1.2.0 matches emulsion-luts' tag prefix, and lut-amber-v1.0.0 matches no
    // app, so only broad grants reach it. The source file is scripted only to prove the relay
    // never asks for it, and roomtone's latest release fails upstream with a 500.
    RelayAccess() {
        upstream.asset("Corvane/halation", 1, "v1.0.0");
        upstream.asset("Corvane/framewise", 2, "v3.0.0");
        upstream.asset("Corvane/corvane", 3, "v0.21.0");
        upstream.asset("Corvane/corvane", 4, "emulsion-v1.2.0");
        upstream.asset("Corvane/corvane", 5, "lut-amber-v1.0.0");
        upstream.answers["/repos/Corvane/halation/releases?per_page=100"] = {200, {{"ETag", "\"h\""}}, "[]"};
        upstream.answers["/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main"] = {200, {}, "{}"};
        upstream.answers["/repos/Corvane/halation/contents/src/secret.cpp?ref=main"] = {200, {}, "source"};
        upstream.answers["/repos/Corvane/roomtone/releases/latest"] = {500, {}, R"({"message":"Server Error"})"};
    }

    // The viewer is captured by value and handed over as a callback, so the relay can decide when,
    // or whether, to look up who is asking; the default is a signed-out viewer asking for bytes.
    RelayAnswer get(std::string target, const Viewer& viewer = {}, std::string accept = std::string(kBytesMedia)) {
        return relay.answer({.target = target, .accept = accept},
                            [viewer]() -> Result<Viewer> { return viewer; });
    }

    static std::string error_of(const RelayAnswer& answer) {
        // Parsing with exceptions off yields a discarded value on bad JSON, which fails
        // `is_object`, so non-JSON bodies and bodies without `error` both read as "".
        auto body = json::parse(answer.body_text(), nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
    }

    ScriptedUpstream upstream;
    // Members are built in declaration order, so the upstream, cache and catalog exist before
    // `relay`, which takes all three by reference.
    ResponseCache cache{CacheOptions{}};
    // The catalog's own fetch always fails and its callback ignores what it gets, so no load ever
    // succeeds and the built-in catalog stays in force.
    CatalogWatch catalog{CatalogSpec{}, [](const UpstreamRequest&) -> Result<UpstreamAnswer> { return fail("unused"); },
                         [](const std::string&) {}};
    Relay relay{upstream, cache, catalog};
};

struct AccessCase {
    std::string name;
    std::string target;
    Viewer viewer;
    int status;
    std::string error;
};

class AssetAccess : public RelayAccess, public testing::WithParamInterface<AccessCase> {};

// Asserting `opened` is empty for every non-200 case proves the decision is made before any stream
// is opened, not midway through a transfer.
TEST_P(AssetAccess, DecidesBeforeAnyByteFlows) {
    const auto& c = GetParam();
    auto answer = get(c.target, c.viewer);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(error_of(answer), c.error);
    EXPECT_EQ(upstream.opened.size(), c.status == 200 ? 1u : 0u);
    if (c.status == 200) {
        ASSERT_TRUE(answer.stream);
        EXPECT_EQ(**answer.stream->next(), "bytes");
    }
}

const std::string halation = "/repos/Corvane/halation/releases/assets/1";
const std::string framewise = "/repos/Corvane/framewise/releases/assets/2";
// RepositoryNameInOtherCase gets 403 rather than 404, so the case-differing path is still
// recognised as halation's, and the viewer's framewise grant does not cover it. ForeignRepository
// is refused as Not found even for an admin. UnknownAsset's 404 with an empty error is the
// scripted upstream's answer passed through.
INSTANTIATE_TEST_SUITE_P(
    Rules, AssetAccess,
    testing::Values(
        AccessCase{"SignedOut", halation, {}, 401, "Sign in to download"},
        AccessCase{"NoGrant", halation, {.signed_in = true, .apps = {"roomtone"}}, 403, "No access to this app"},
        AccessCase{"Grant", halation, {.signed_in = true, .apps = {"halation"}}, 200, ""},
        AccessCase{"All", halation, {.signed_in = true, .all = true}, 200, ""},
        AccessCase{"Admin", halation, {.signed_in = true, .admin = true}, 200, ""},
        AccessCase{"FormerId", framewise, {.signed_in = true, .apps = {"shotlist"}}, 200, ""},
        AccessCase{"RepositoryNameInOtherCase", "/repos/corvane/HALATION/releases/assets/1",
                   {.signed_in = true, .apps = {"framewise"}}, 403, "No access to this app"},
        AccessCase{"LauncherReleaseSignedOut", "/repos/Corvane/corvane/releases/assets/3", {}, 200, ""},
        AccessCase{"SharedRepositoryByTag", "/repos/Corvane/corvane/releases/assets/4",
                   {.signed_in = true, .apps = {"emulsion-luts"}}, 200, ""},
        AccessCase{"SharedRepositoryOtherApp", "/repos/Corvane/corvane/releases/assets/4",
                   {.signed_in = true, .apps = {"halation"}}, 403, "No access to this app"},
        AccessCase{"UnclaimedTagSignedOut", "/repos/Corvane/corvane/releases/assets/5", {}, 401, "Sign in to download"},
        AccessCase{"UnclaimedTagGrant", "/repos/Corvane/corvane/releases/assets/5",
                   {.signed_in = true, .apps = {"emulsion-luts"}}, 403, "No access to this app"},
        AccessCase{"UnclaimedTagAll", "/repos/Corvane/corvane/releases/assets/5", {.signed_in = true, .all = true}, 200, ""},
        AccessCase{"ForeignRepository", "/repos/torvalds/linux/releases/assets/1", {.admin = true}, 404, "Not found"},
        AccessCase{"UnknownAsset", "/repos/Corvane/halation/releases/assets/99", {.signed_in = true, .admin = true},
                   404, ""}),
    [](const auto& info) { return info.param.name; });

// Release listings and the catalog document are public, so the viewer callback must never run;
// `asked` stays false only if neither answer needed it.
TEST_F(RelayAccess, ListingsAndTheCatalogAreOpenWithoutAskingWhoIsThere) {
    bool asked = false;
    auto listing = relay.answer({.target = "/repos/Corvane/halation/releases?per_page=100", .accept = "application/vnd.github+json"},
                                [&]() -> Result<Viewer> { asked = true; return Viewer{}; });
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body_text(), "[]");
    auto document = relay.answer({.target = "/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main",
                                  .accept = "application/vnd.github.raw+json"},
                                 [&]() -> Result<Viewer> { asked = true; return Viewer{}; });
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.body_text(), "{}");
    EXPECT_FALSE(asked);
    // The catalog request went upstream with the raw media type the client asked for.
    EXPECT_EQ(upstream.requests.back().accept, kRawMedia);
}

// Even an admin is refused the contents of an app's repository, and the refusal happens before any
// upstream request is made.
TEST_F(RelayAccess, AnAppsRepositoryFilesAreNotReadable) {
    auto answer = get("/repos/Corvane/halation/contents/src/secret.cpp?ref=main", {.signed_in = true, .admin = true},
                      std::string(kRawMedia));
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(upstream.requests.empty());
}

// A top-level API path, dot segments that climb out of the repository, an encoded slash inside the
// repository name, and an unsupported subpath are all refused alike with Not found.
TEST_F(RelayAccess, RefusedShapesNeverReachTheUpstream) {
    for (const std::string target : {"/user", "/repos/Corvane/halation/releases/../../../user",
                                     "/repos/Corvane/halation%2Freleases/latest", "/repos/Corvane/halation/issues"}) {
        auto answer = get(target, {.admin = true});
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(error_of(answer), "Not found") << target;
    }
    EXPECT_TRUE(upstream.requests.empty());
}

TEST_F(RelayAccess, UpstreamStatusesAndBodiesPassThrough) {
    auto failed = get("/repos/Corvane/roomtone/releases/latest", {}, "application/vnd.github+json");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body_text(), R"({"message":"Server Error"})");
    // Halation's latest release is not scripted, so this is ScriptedUpstream's default 404 coming
    // through.
    auto missing = get("/repos/Corvane/halation/releases/latest", {}, "application/vnd.github+json");
    EXPECT_EQ(missing.status, 404);
}

// The listing was scripted with ETag "h", so a client sending that tag gets 304 with no body,
// whatever it set in `accept`.
TEST_F(RelayAccess, ClientsHoldingTheCurrentETagGetNotModified) {
    auto answer = relay.answer({.target = "/repos/Corvane/halation/releases?per_page=100", .accept = "",
                                .if_none_match = "\"h\""},
                               []() -> Result<Viewer> { return Viewer{}; });
    EXPECT_EQ(answer.status, 304);
    EXPECT_EQ(answer.body_text(), "");
}

TEST_F(RelayAccess, AnUnreachableUpstreamIsABadGateway) {
    upstream.down = true;
    auto answer = get("/repos/Corvane/halation/releases?per_page=100", {}, "");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(error_of(answer), "Couldn't reach GitHub");
}

// The first call lets the relay keep the asset's metadata; the later calls, signed out and then
// signed in without grants, must still be refused with 401 and 403.
TEST_F(RelayAccess, AKeptAnswerStillPassesTheAccessRules) {
    ASSERT_EQ(get(halation, {.signed_in = true, .apps = {"halation"}}).status, 200);
    EXPECT_EQ(get(halation, {}).status, 401);
    EXPECT_EQ(get(halation, {.signed_in = true}).status, 403);
}

// `%68` is a percent-encoded 'h', so the test expects the decoded, rebuilt path upstream and the
// browser's Accept replaced by the JSON media type.
TEST_F(RelayAccess, ThePathGoesUpstreamRebuiltFromWhatWasChecked) {
    auto answer = get("/repos/Corvane/%68alation/releases?per_page=100", {}, "text/html, */*");
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(upstream.requests.size(), 1u);
    EXPECT_EQ(upstream.requests[0].target, "/repos/Corvane/halation/releases?per_page=100");
    EXPECT_EQ(upstream.requests[0].accept, kJsonMedia);
}

// When the viewer can't be read, the relay answers 503 rather than treating the caller as signed
// out, and no stream is opened.
TEST_F(RelayAccess, AccountsThatCannotBeReadRefuseForNow) {
    auto answer = relay.answer({.target = halation, .accept = std::string(kBytesMedia)},
                               []() -> Result<Viewer> { return fail("database is locked"); });
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(error_of(answer), "Couldn't check your access right now. Try again in a few minutes.");
    EXPECT_TRUE(upstream.opened.empty());
}

// The tag is the path segment after `/releases/download/`, percent-decoded (`%2B` becomes '+'); a
// URL without that segment, or a body that isn't JSON, gives no tag.
TEST(AssetTag, ReadsTheTagFromTheDownloadAddress) {
    EXPECT_EQ(asset_tag(R"({"browser_download_url":"https://github.com/o/r/releases/download/v1.0%2B2/x.zip"})"), "v1.0+2");
    EXPECT_EQ(asset_tag(R"({"browser_download_url":"https://github.com/o/r/x.zip"})"), std::nullopt);
    EXPECT_EQ(asset_tag("not json"), std::nullopt);
}

}  // namespace
}  // namespace corvane::relay
