// load_catalog against the loopback relay, with HOME in a temporary folder: the remote catalog
// with its includes and packs, the saved copy, the built-in catalog, and where the token goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "catalog/bundled_catalog.h"
#include "catalog/load_catalog.h"
#include "github/api_base.h"
#include "shell/load_catalog_command.h"
#include "support/json_file.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::Reply;

// Relay path of the main catalog; the request checks below show the loader appending ?ref=main to
// it.
constexpr const char* kCatalogPath = "/gh/repos/Corvane/corvane/contents/catalog/catalog.json";
// The exact target: it wins over the file the fixture scripts.
constexpr const char* kCatalogTarget = "/gh/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main";
// Relay form of kIncludeAddress: the loader turns that raw GitHub address into this path and adds
// ?ref=main.
constexpr const char* kIncludePath = "/gh/repos/Corvane/corvane/contents/catalog/extra.json";
// Release listing that the packs come from; the loader asks for it with ?per_page=100.
constexpr const char* kListingPath = "/gh/repos/Corvane/corvane/releases";
// Raw address as written in the catalog's includes; the tests show it fetched only through its
// relay form kIncludePath.
constexpr const char* kIncludeAddress = "https://raw.githubusercontent.com/Corvane/corvane/main/catalog/extra.json";

// Smallest app entry the tests use: the name repeats the id and kind is always web, which lets a
// test tell a catalog entry from a generated pack.
std::string app_json(const std::string& id, const std::string& stage = "post") {
    return R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "stage": ")" + stage + R"(", "kind": "web"})";
}

// Main catalog with schema 1, suite Suite, the single stage post and the apps grade and
// pack-lut-amber; the include list goes through nlohmann::json so each address is quoted and
// escaped.
std::string main_document(const std::vector<std::string>& includes = {kIncludeAddress}) {
    nlohmann::json list = includes;
    return R"({"schema": 1, "suite": {"name": "Suite"}, "stages": [{"id": "post", "label": "Post"}],
               "includes": )" + list.dump() + R"(, "apps": [)" + app_json("grade") + "," + app_json("pack-lut-amber") + "]}";
}

// Include whose schema, suite, includes and post stage all differ from the main catalog's; the
// tests expect only its new audio stage and new app mix to survive the merge, with the duplicate
// grade and the nested include ignored.
std::string include_document() {
    return R"({"schema": 2, "suite": {"name": "Other"}, "includes": ["https://elsewhere.example/x.json"],
               "stages": [{"id": "post", "label": "Dropped"}, {"id": "audio", "label": "Audio"}],
               "apps": [)" + app_json("grade") + "," + app_json("mix", "audio") + "]}";
}

// Each test gets a fresh HOME holding settings and a signed-in account, and a relay serving both
// catalog files and four releases; tests override single answers with server.on.
class LoadCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // accountUrl points the loader at the test server; the trailing slash here and its absence
        // in later tests both lead to the same relay paths.
        write_settings({{"accountUrl", server.base_url() + "/"}});
        write_data_file("account.json", R"({"token": "user-token", "email": "a@b.example"})");
        // Same repository, branch and paths as kCatalogPath and kIncludePath, so these files
        // answer those requests unless a test scripts an exact target.
        server.set_file("Corvane/corvane", "main", "catalog/catalog.json", main_document());
        server.set_file("Corvane/corvane", "main", "catalog/extra.json", include_document());
        // Three pack releases and one plain version tag: lut-amber matches the catalog's own
        // pack-lut-amber, fusion-kit's body heading becomes its tagline, and v0.20.3 yields no
        // pack.
        server.set_releases("Corvane/corvane", {{.tag = "lut-amber-v1.0.0", .name = "Amber"},
                                                {.tag = "fusion-kit-v1.0.0", .name = "Kit", .body = "\n## Titles\n"},
                                                {.tag = "lut-bright-v1.0.0", .name = "bright"},
                                                {.tag = "v0.20.3"}});
    }
    // Clears the process-wide API base so a later test never starts with an address pointing at
    // this test's server.
    void TearDown() override { set_api_base(""); }

    // Data folder in the macOS Application Support layout below the temporary HOME; settings,
    // account and the cache all live here.
    fs::path data_folder() const { return home.path() / "Library/Application Support/com.corvane.launcher"; }
    // Makes the folder first because a test may have removed it; binary mode keeps the text byte
    // for byte.
    void write_data_file(const std::string& name, const std::string& text) {
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / name, std::ios::binary) << text;
    }
    void write_settings(const nlohmann::json& settings) { write_data_file("settings.json", settings.dump()); }
    // An empty optional when the cache file cannot be read, which the tests take to mean nothing
    // was saved.
    std::optional<std::string> cache_text() const {
        auto text = read_text_file(data_folder() / "catalog-cache.json");
        return text ? std::optional(*text) : std::nullopt;
    }

    // A failed load becomes a test failure showing the error text, and an empty LoadedCatalog
    // comes back so the remaining checks still run.
    LoadedCatalog load() {
        auto loaded = load_catalog();
        EXPECT_TRUE(loaded) << error_text(loaded.error());
        return loaded ? *loaded : LoadedCatalog{};
    }

    // Ids in catalog order, so comparisons also check where includes and packs were placed.
    static std::vector<std::string> app_ids(const Catalog& catalog) {
        std::vector<std::string> ids;
        for (const auto& app : catalog.apps) ids.push_back(app.id);
        return ids;
    }

    // Declared before home_env, whose initializer reads home.path(); members are built in
    // declaration order, so swapping the two would read a folder not yet made.
    kit::TempFolder home;
    // HOME changes for the fixture's lifetime, so the loader finds its data folder below the
    // temporary folder.
    kit::ScopedEnv home_env{"HOME", home.path().string()};
    kit::TestServer server;
};

TEST_F(LoadCatalogTest, RemoteCatalogWithIncludesAndPacks) {
    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "remote");
    EXPECT_EQ(loaded.warning, std::nullopt);
    // The include adds what is new; packs follow, sorted, unless the catalog has their id.
    EXPECT_EQ(app_ids(loaded.catalog),
              (std::vector<std::string>{"grade", "pack-lut-amber", "mix", "pack-lut-bright", "pack-fusion-kit"}));
    // Two stages: the main catalog's post keeps its label Post, the include's post labelled
    // Dropped is ignored, and the include's audio stage is added.
    ASSERT_EQ(loaded.catalog.stages.size(), 2u);
    EXPECT_EQ(loaded.catalog.stages[0].label, "Post");
    EXPECT_EQ(loaded.catalog.suite.name, "Suite");
    // Only the main catalog's includes are kept; the include's own includes are not merged in.
    EXPECT_EQ(loaded.catalog.includes, std::vector<std::string>{kIncludeAddress});
    // Index 1 is pack-lut-amber: the catalog entry keeps kind web rather than being replaced by
    // the pack from the lut-amber release.
    EXPECT_EQ(loaded.catalog.apps[1].kind, "web") << "the catalog's own entry stays";
    // Index 4 is pack-fusion-kit; its tagline is the release body heading ## Titles with the
    // hashes and surrounding newlines removed.
    EXPECT_EQ(loaded.catalog.apps[4].tagline, "Titles");

    // Requests one after another, each to the relay with the token and the raw media type.
    auto sent = server.requests();
    // Three requests: the catalog, its one include, then the listing; the include's nested
    // elsewhere.example address is never fetched.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, std::string(kCatalogPath) + "?ref=main");
    EXPECT_EQ(sent[1].target, std::string(kIncludePath) + "?ref=main");
    EXPECT_EQ(sent[2].target, std::string(kListingPath) + "?per_page=100");
    for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), "Bearer user-token") << request.target;
    EXPECT_EQ(sent[0].header("Accept"), "application/vnd.github.raw+json");
    EXPECT_EQ(sent[1].header("Accept"), "application/vnd.github.raw+json");
    // The listing asks for JSON metadata, not the raw file content the two catalog files use.
    EXPECT_EQ(sent[2].header("Accept"), "application/vnd.github+json");

    // The saved copy is the answered catalog, pretty.
    auto saved = cache_text();
    ASSERT_TRUE(saved);
    // The cache equals write_catalog_pretty of the merged catalog, packs included.
    EXPECT_EQ(*saved, write_catalog_pretty(loaded.catalog));
    // The save leaves no file with a .tmp extension in the data folder.
    for (const auto& file : fs::directory_iterator(data_folder()))
        EXPECT_NE(file.path().extension(), ".tmp") << "no temporary file is left: " << file.path();
}

// Through the command, a catalog holding only schema comes back with defaults filled in: null
// suite fields and empty stages, includes and apps.
TEST_F(LoadCatalogTest, AnswerIsCompactWithItsThreeKeys) {
    server.set_file("Corvane/corvane", "main", "catalog/catalog.json", R"({"schema": 1})");
    // An empty listing, so no pack is added to the answer.
    server.on("GET", kListingPath, Reply::json_text("[]"));
    CommandCall call{.name = "load_catalog"};
    auto answer = load_catalog(call);
    ASSERT_TRUE(answer);
    // Compact JSON with the keys catalog, source and warning in that order; an absent warning is
    // written as null.
    EXPECT_EQ(answer->text,
              R"({"catalog":{"schema":1,"suite":{"name":null,"publisher":null},"stages":[],"includes":[],"apps":[]},)"
              R"("source":"remote","warning":null})");
}

TEST_F(LoadCatalogTest, IncludeAndListingFailuresBecomeOneWarning) {
    // Three includes: a relay path that answers 404, the working include, and an address on the
    // test server that is fetched as it stands.
    server.set_file("Corvane/corvane", "main", "catalog/catalog.json",
                    main_document({"https://raw.githubusercontent.com/Corvane/corvane/main/catalog/missing.json",
                                   kIncludeAddress, server.url("/broken.json")}));
    server.on("GET", "/broken.json", Reply::json_text(R"({"schema": 1, "apps": [{"id": "x"}]})"));
    server.on("GET", kListingPath, Reply::error(500, "Relay is down"));
    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "remote");
    // Each failure adds one Couldn't load part, in include order and then the packs, joined by a
    // middle dot; 404 reads not found and the listing's 500 keeps the relay's message.
    EXPECT_EQ(loaded.warning,
              "Couldn't load https://raw.githubusercontent.com/Corvane/corvane/main/catalog/missing.json (not found)"
              " \u00B7 Couldn't load " + server.url("/broken.json") +
              " (missing field `name` at line 1 column 34)"
              " \u00B7 Couldn't load LUT and template packs (Relay is down)");
    // The failed parts add nothing; the working include still contributes mix, and no pack is
    // added.
    EXPECT_EQ(app_ids(loaded.catalog), (std::vector<std::string>{"grade", "pack-lut-amber", "mix"}));
    // Partial failures still save the cache.
    EXPECT_TRUE(cache_text());
}

// Each case answers the exact catalog target; with no saved cache, every failure ends with the
// built-in catalog and the refresh warning.
TEST_F(LoadCatalogTest, FetchStatusesInTheRefreshWarning) {
    struct Case {
        Reply reply;
        std::string error;
        bool whole = true;  // else the error begins so and carries the cause after it
    };
    // 401 and 403 ask to sign in unless the body carries an error message, which is used as is,
    // even when empty; 404 reads not found whatever its message; 429, 204 and 500 give the generic
    // GitHub text; the last four cases are decode and read failures.
    const Case cases[] = {
        {Reply::text("<html>login</html>", 401, "text/html"), "sign in to Corvane to continue"},
        {Reply::empty(401), "sign in to Corvane to continue"},
        {Reply::error(401, "Your session has ended"), "Your session has ended"},
        {Reply::error(403, ""), ""},
        {Reply::json_text(R"({"error": 3})", 403), "sign in to Corvane to continue"},
        {Reply::error(404, "gone"), "not found"},
        {Reply::empty(429), "GitHub returned an error (429)"},
        {Reply::empty(204), "GitHub returned an error (204)"},
        {Reply::error(500, "x"), "GitHub returned an error (500)"},
        {Reply::json_text(R"({"schema": 1, "apps": [{"id": "a"}]})"), "missing field `name` at line 1 column 34"},
        {Reply::json_text("not json"), "syntax error", false},
        {Reply::json_text(main_document()).cut_after_bytes(10), "error reading response body: ", false},
        {Reply::generated(10 << 20).chunked(64 << 10), "syntax error", false},
    };
    const std::string prefix = "Couldn't refresh the app list (";
    const std::string suffix = "). Showing the last saved list.";
    for (const auto& c : cases) {
        // Each case replaces the previous case's reply on the same target.
        server.on("GET", kCatalogTarget, c.reply);
        LoadedCatalog loaded = load();
        SCOPED_TRACE(::testing::Message() << c.reply.status << " " << c.error);
        // No load has succeeded in this test, so there is no cache and the source is bundled, yet
        // the warning still ends with the saved-list sentence.
        EXPECT_EQ(loaded.source, "bundled");
        ASSERT_TRUE(loaded.warning);
        if (c.whole) {
            EXPECT_EQ(*loaded.warning, prefix + c.error + suffix);
        } else {
            // For partial causes something must follow the expected start, so the size must exceed
            // prefix, cause and suffix together.
            EXPECT_TRUE(loaded.warning->starts_with(prefix + c.error) && loaded.warning->ends_with(suffix) &&
                        loaded.warning->size() > prefix.size() + c.error.size() + suffix.size())
                << *loaded.warning;
        }
    }
    EXPECT_FALSE(cache_text()) << "a failed load saves nothing";
}

// The first load saves the cache; after that the catalog target answers 404.
TEST_F(LoadCatalogTest, SavedCatalogThenBuiltInAfterARemoteFailure) {
    LoadedCatalog first = load();
    ASSERT_EQ(first.source, "remote");
    const std::string saved = *cache_text();

    server.on("GET", kCatalogTarget, Reply::error(404, "gone"));
    // The saved catalog is read back equal to the first one, packs included, and the file is left
    // as it was.
    LoadedCatalog cached = load();
    EXPECT_EQ(cached.source, "cache");
    EXPECT_EQ(cached.catalog, first.catalog) << "the saved catalog with its packs";
    EXPECT_EQ(cached.warning, "Couldn't refresh the app list (not found). Showing the last saved list.");
    EXPECT_EQ(*cache_text(), saved) << "not rewritten";
    // The listing count is still 1 from the first load: the cache road fetches neither includes
    // nor the listing.
    EXPECT_EQ(server.requests_to(kListingPath).size(), 1u) << "no includes or packs on this road";

    // Half the saved text no longer parses, so the loader falls back to the built-in catalog with
    // the same refresh warning.
    write_data_file("catalog-cache.json", saved.substr(0, saved.size() / 2));
    LoadedCatalog bundled = load();
    EXPECT_EQ(bundled.source, "bundled");
    EXPECT_EQ(bundled.warning, cached.warning);
    EXPECT_EQ(bundled.catalog, *bundled_catalog());
}

// A catalogUrl holding the REPLACE- marker answers the built-in catalog with no warning, no
// request and no change to the cache.
TEST_F(LoadCatalogTest, PlaceholderAddressAnswersTheBuiltInCatalogQuietly) {
    // Not JSON; the test checks it stays exactly as written.
    write_data_file("catalog-cache.json", "kept as it is");
    write_settings({{"accountUrl", server.base_url()}, {"catalogUrl", "https://raw.githubusercontent.com/REPLACE-me/c/main/c.json"}});
    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "bundled");
    EXPECT_EQ(loaded.warning, std::nullopt);
    EXPECT_EQ(loaded.catalog.apps.size(), bundled_catalog()->apps.size());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(cache_text(), "kept as it is");
}

// A catalogUrl of only spaces and tabs counts as unset, so the default relay path is fetched.
TEST_F(LoadCatalogTest, BlankCatalogUrlMeansTheDefaultAddress) {
    write_settings({{"accountUrl", server.base_url()}, {"catalogUrl", "  \t"}});
    EXPECT_EQ(load().source, "remote");
    EXPECT_EQ(server.requests().at(0).target, std::string(kCatalogPath) + "?ref=main");
}

// A leading space keeps the address from matching the raw GitHub form, so it is neither turned
// into a relay path nor fetched, and the load falls back with a warning.
TEST_F(LoadCatalogTest, CatalogUrlIsNotTrimmed) {
    write_settings({{"accountUrl", server.base_url()},
                    {"catalogUrl", " https://raw.githubusercontent.com/Corvane/corvane/main/catalog/catalog.json"}});
    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "bundled");
    EXPECT_EQ(server.request_count(), 0u) << "not rewritten to the relay, and not a usable address";
    ASSERT_TRUE(loaded.warning);
    EXPECT_TRUE(loaded.warning->starts_with("Couldn't refresh the app list (")) << *loaded.warning;
}

TEST_F(LoadCatalogTest, TokenGoesOnlyToTheRelay) {
    // The same server under another host name is another host: no token there, nor on its
    // redirect, while the includes and the listing on the relay still carry it.
    kit::TestServer foreign;
    // Built with localhost, so this address differs from the relay's in its host name.
    const std::string foreign_base = "http://localhost:" + std::to_string(foreign.port());
    // Its catalog includes moved.json, which redirects to extra.json on the same foreign host.
    foreign.on("GET", "/c.json", Reply::json_text(main_document({foreign_base + "/moved.json"})));
    foreign.on("GET", "/moved.json", Reply::redirect(foreign_base + "/extra.json"));
    foreign.on("GET", "/extra.json", Reply::json_text(include_document()));
    write_settings({{"accountUrl", server.base_url()}, {"catalogUrl", foreign_base + "/c.json"}});

    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "remote");
    EXPECT_EQ(loaded.warning, std::nullopt);
    // c.json, moved.json and the redirect target extra.json.
    ASSERT_EQ(foreign.request_count(), 3u);
    for (const auto& request : foreign.requests()) EXPECT_FALSE(request.has_header("Authorization")) << request.target;
    // The relay gets only the listing request, which carries the token.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer user-token");
}

TEST_F(LoadCatalogTest, RelayAddressesOutsideTheRelayPathGetNoToken) {
    // The relay's host, but not below the API base: no token.
    server.on("GET", "/ghost/c.json", Reply::json_text(R"({"schema": 1})"));
    write_settings({{"accountUrl", server.base_url()}, {"catalogUrl", server.url("/ghost/c.json")}});
    // A body holding only schema is enough for a remote load.
    EXPECT_EQ(load().source, "remote");
    EXPECT_FALSE(server.requests_to("/ghost/c.json").at(0).has_header("Authorization"));
}

// An empty token counts as signed out: no Authorization header is sent, and the 401 maps to the
// sign-in text.
TEST_F(LoadCatalogTest, SignedOutSendsNoTokenAndAsksToSignIn) {
    write_data_file("account.json", R"({"token": "", "email": "a@b.example"})");
    server.on("GET", kCatalogTarget, Reply::empty(401));
    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "bundled");
    EXPECT_EQ(loaded.warning, "Couldn't refresh the app list (sign in to Corvane to continue). Showing the last saved list.");
    EXPECT_FALSE(server.last_request()->has_header("Authorization"));
}

TEST_F(LoadCatalogTest, UnreachableRelayKeepsLibcurlsText) {
    kit::ClosedPort closed;
    write_settings({{"accountUrl", closed.base_url()}});
    LoadedCatalog loaded = load();
    EXPECT_EQ(loaded.source, "bundled");
    // The app count of the built-in catalog answered on this road, as the test expects it.
    EXPECT_EQ(loaded.catalog.apps.size(), 17u);
    ASSERT_TRUE(loaded.warning);
    // The cause is libcurl's connection failure text, kept as it comes.
    EXPECT_TRUE(loaded.warning->starts_with("Couldn't refresh the app list (Failed to connect to 127.0.0.1 port "))
        << *loaded.warning;
}

// The remote load fails and no cache exists; because the data folder cannot be made again,
// load_catalog returns an error instead of the built-in catalog.
TEST_F(LoadCatalogTest, MissingDataFolderAfterARemoteFailureRejects) {
    server.on("GET", kCatalogTarget, Reply::error(404, "gone"));
    fs::remove_all(data_folder());
    // A file where the data folder's parent should be: the folder cannot be made.
    fs::remove_all(home.path() / "Library");
    // A regular file named Library blocks creating Library/Application Support below it.
    std::ofstream(home.path() / "Library") << "not a folder";
    auto loaded = load_catalog();
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(error_text(loaded.error()).empty());
}

TEST_F(LoadCatalogTest, SaveFailureIsIgnored) {
    // A non-empty folder occupies the cache file's path, so the cache cannot be written there as a
    // file.
    fs::create_directories(data_folder() / "catalog-cache.json" / "in-the-way");
    LoadedCatalog loaded = load();
    // The failed save does not change the result: still remote, with no warning.
    EXPECT_EQ(loaded.source, "remote");
    EXPECT_EQ(loaded.warning, std::nullopt);
}

}  // namespace
}  // namespace corvane
