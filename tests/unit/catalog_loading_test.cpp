// The pieces of catalog loading that need no server: the catalog address, the contents-path
// rewrite, merging, the built-in catalog and the packs made from release tags.
#include <gtest/gtest.h>

#include "catalog/bundled_catalog.h"
#include "catalog/discover_packs.h"
#include "catalog/fetch_catalog_json.h"
#include "catalog/load_catalog.h"
#include "catalog/merge_catalog.h"
#include "github/api_base.h"

namespace corvane {
namespace {

// A setting that is absent, empty or only white space gives the fallback address. White space here
// counts beyond ASCII: the ideographic space U+3000, a tab and a line feed make a blank setting.
// Any other setting comes back exactly as written, with leading or trailing spaces kept, not
// trimmed.
TEST(CatalogAddress, UserAddressUnlessBlank) {
    const std::string fallback = "https://raw.githubusercontent.com/Corvane/corvane/main/catalog/catalog.json";
    struct Case {
        std::optional<std::string> setting;
        std::string address;
    };
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"   ", fallback},
        {"\u3000\t\n", fallback},
        {" https://raw.githubusercontent.com/a/b/main/c.json", " https://raw.githubusercontent.com/a/b/main/c.json"},
        {"https://catalog.example/c.json ", "https://catalog.example/c.json "},
    };
    // The failure message names the case, and an absent setting prints as "(absent)".
    for (const auto& c : cases)
        EXPECT_EQ(catalog_address(Settings{.catalog_url = c.setting}), c.address) << c.setting.value_or("(absent)");
}

// Points the relay base at a test host before each test and clears it to an empty string
// afterwards, so the base does not carry into later tests in the same run.
class CatalogRequestUrl : public testing::Test {
protected:
    void SetUp() override { set_api_base("https://account.example/gh"); }
    void TearDown() override { set_api_base(""); }
};

// For a raw-file address, the first three pieces after the host are owner, repository and ref, and
// the rest is the path. Traced: o/r/v1.0/deep/er/file.json becomes base +
// /repos/o/r/contents/deep/er/file.json?ref=v1.0. A trailing slash gives an empty path. A leading
// space stops the match, so the address stays as written. An API address keeps its path with its
// host swapped for the base, and other hosts are never touched.
TEST_F(CatalogRequestUrl, RawFilesGoToTheContentsPathOnTheRelay) {
    struct Case {
        const char* address;
        const char* url;
    };
    const Case cases[] = {
        {"https://raw.githubusercontent.com/Corvane/corvane/main/catalog/catalog.json",
         "https://account.example/gh/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main"},
        {"https://raw.githubusercontent.com/o/r/v1.0/deep/er/file.json",
         "https://account.example/gh/repos/o/r/contents/deep/er/file.json?ref=v1.0"},
        {"https://raw.githubusercontent.com/o/r/main/", "https://account.example/gh/repos/o/r/contents/?ref=main"},
        // Fewer than four pieces: left as it is.
        {"https://raw.githubusercontent.com/o/r/main", "https://raw.githubusercontent.com/o/r/main"},
        {" https://raw.githubusercontent.com/o/r/main/c.json", " https://raw.githubusercontent.com/o/r/main/c.json"},
        {"https://api.github.com/repos/o/r/contents/c.json", "https://account.example/gh/repos/o/r/contents/c.json"},
        {"https://catalog.example/c.json", "https://catalog.example/c.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog_request_url(c.address), c.url) << c.address;
}

// Builds a catalog in which the tag marks every field: schema 1, suite name and publisher, stage
// labels, app names and a single "include-of-" + tag include. The merge test can then tell which
// side each value came from.
Catalog catalog_with(std::vector<std::string> stage_ids, std::vector<std::string> app_ids, std::string tag) {
    Catalog catalog{.schema = 1, .suite = {tag, tag}, .includes = {"include-of-" + tag}};
    for (auto& id : stage_ids) catalog.stages.push_back({id, tag});
    for (auto& id : app_ids) catalog.apps.push_back({.id = id, .name = tag, .stage = "s", .kind = "web"});
    return catalog;
}

// Schema, suite and includes come only from the first catalog. Stages and apps of the second are
// appended in its order when their id is new. An id repeated inside the second is added only once
// ("luts", "c"). An id already in the first keeps the first's fields: "post" keeps the label
// "first" and "b" keeps the name "first".
TEST(MergeCatalog, AppendsNewIdsAndKeepsTheFirstsOwnFields) {
    Catalog first = catalog_with({"pre", "post"}, {"a", "b"}, "first");
    merge_catalog(first, catalog_with({"post", "luts", "luts"}, {"b", "c", "d", "c"}, "second"));
    EXPECT_EQ(first.schema, 1u);
    EXPECT_EQ(first.suite.name, "first");
    EXPECT_EQ(first.includes, std::vector<std::string>{"include-of-first"});
    std::vector<std::string> stages, labels, apps, names;
    for (auto& s : first.stages) stages.push_back(s.id), labels.push_back(s.label);
    for (auto& a : first.apps) apps.push_back(a.id), names.push_back(a.name);
    EXPECT_EQ(stages, (std::vector<std::string>{"pre", "post", "luts"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"first", "first", "second"}));
    EXPECT_EQ(apps, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(names, (std::vector<std::string>{"first", "first", "second", "second"}));
}

// The built-in catalog must load, since later lines dereference it. The stage order, the count of
// 17 apps and the single include pin its contents, so editing the built-in documents means
// updating these expectations.
TEST(BundledCatalog, BothDocumentsMerged) {
    auto catalog = bundled_catalog();
    ASSERT_TRUE(catalog) << error_text(catalog.error());
    EXPECT_EQ(catalog->schema, 1u);
    std::vector<std::string> stages;
    for (auto& s : catalog->stages) stages.push_back(s.id);
    EXPECT_EQ(stages, (std::vector<std::string>{"pre", "production", "post", "luts", "audio"}));
    EXPECT_EQ(catalog->apps.size(), 17u);
    ASSERT_EQ(catalog->includes.size(), 1u);
    EXPECT_EQ(catalog->includes[0], "https://raw.githubusercontent.com/Corvane/corvane/main/catalog/morvith-catalog.json");
}

// Name and body default to absent, which is the case the name and tagline tests start from.
Release release(std::string tag, std::optional<std::string> name = std::nullopt,
                std::optional<std::string> body = std::nullopt) {
    return Release{.tag_name = std::move(tag), .name = std::move(name), .body = std::move(body)};
}

// Keeps the ids in list order, so comparing these vectors checks the order of the packs too.
std::vector<std::string> ids(const std::vector<AppEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// Only tags of the form "lut-" or "fusion-" + slug + "-v" + three dot-separated numbers pass, all
// lower case, with a non-empty slug that may hold hyphens. Refused here: an upper-case kind or
// slug, a two-part version, a prerelease suffix, an empty slug, another kind, a bare version and a
// kind glued to other letters. The id is "pack-" + kind + "-" + slug, and the prefix is the tag
// cut before the version numbers.
TEST(PackEntries, OnlyWholeTagsOfTheTwoKinds) {
    auto packs = pack_entries({release("LUT-x-v1.0.0"), release("lut-x-v1.0"), release("lut-x-v1.0.0-beta"),
                               release("lut-X-v1.0.0"), release("lut--v1.0.0"), release("brush-x-v1.0.0"),
                               release("lut-film-stock-v2.10.0"), release("fusion-a-b-v0.0.1"), release("v1.2.3"),
                               release("xlut-y-v1.0.0")});
    // With no names given, each name falls back to its slug, and "a-b" sorts before "film-stock".
    EXPECT_EQ(ids(packs), (std::vector<std::string>{"pack-fusion-a-b", "pack-lut-film-stock"}));
    EXPECT_EQ(packs[0].tag_prefix, "fusion-a-b-v");
    EXPECT_EQ(packs[1].tag_prefix, "lut-film-stock-v");
}

// Both lut-amber releases fold into one pack named "Amber 2", from v1.2.0, the release listed
// first and numbered highest. The same slug under the other kind still makes a separate pack.
// "amber 2" sorts before "amber tools" because '2' comes before 't'.
TEST(PackEntries, TheNewestReleaseOfEachPackNamesIt) {
    auto packs = pack_entries({release("lut-amber-v1.2.0", "Amber 2"), release("lut-amber-v1.1.0", "Amber 1"),
                               release("fusion-amber-v1.0.0", "Amber Tools")});
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].id, "pack-lut-amber");
    EXPECT_EQ(packs[0].name, "Amber 2");
    EXPECT_EQ(packs[0].tag_prefix, "lut-amber-v");
    EXPECT_EQ(packs[1].id, "pack-fusion-amber");
}

// An absent name, or one of only white space (including the no-break space U+00A0), falls back to
// the slug; any other name is kept untrimmed. The tagline is the first body line that is not all
// white space, with lines split only at '\n', so a trailing '\r' stays. A line starting with '#'
// loses its leading run of '#' and spaces: "# # Title  \r" gives "Title  \r" and "###" gives "". A
// line starting with a tab is kept whole.
TEST(PackEntries, NamesAndTaglines) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> body;
        std::string expected_name;
        std::string expected_tagline;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "slug", ""},
        {" \t\u00A0", "", "slug", ""},
        {" Padded ", "\n## Film looks for night scenes\nMore", " Padded ", "Film looks for night scenes"},
        {"N", "  \r\n# # Title  \r\nrest", "N", "Title  \r"},
        {"N", "\n\n \n", "N", ""},
        {"N", "plain first line", "N", "plain first line"},
        {"N", "###", "N", ""},
        {"N", "\t# tab first", "N", "\t# tab first"},
    };
    for (const auto& c : cases) {
        auto packs = pack_entries({release("lut-slug-v1.0.0", c.name, c.body)});
        ASSERT_EQ(packs.size(), 1u);
        EXPECT_EQ(packs[0].name, c.expected_name) << c.body.value_or("(no body)");
        EXPECT_EQ(packs[0].tagline, c.expected_tagline) << c.body.value_or("(no body)");
    }
}

// Ties after lower-casing keep their input order, so "Alpha" (from a1) stays ahead of "alpha"
// (from a2). "STRASSE" lower-cases to "strasse", which sorts before "straße".
TEST(PackEntries, SortedStablyByFullLowerCase) {
    auto packs = pack_entries({release("lut-b-v1.0.0", "beta"), release("lut-a1-v1.0.0", "Alpha"),
                               release("lut-a2-v1.0.0", "alpha"), release("lut-z-v1.0.0", "\u00C9clair"),
                               release("lut-e-v1.0.0", "eclair"), release("lut-s-v1.0.0", "STRASSE"),
                               release("lut-t-v1.0.0", "stra\u1E9Ee")});
    std::vector<std::string> names;
    for (auto& p : packs) names.push_back(p.name);
    // "ẞ" lower-cases to "ß" (U+00DF), which sorts after ASCII "s"; "É" to "é", after "e" and "s".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "eclair", "STRASSE", "stra\u1E9Ee",
                                               "\u00C9clair"}));
}

// Pins the whole written form of a lut pack and the chief fields of a fusion pack. A lut pack has
// stage "luts", kind "installable" and one "pack" component that takes any .zip asset and maps the
// "LUT" folder into a subfolder named after the pack. A fusion pack instead has six map rules, one
// per Fusion folder, each into a subfolder named after the pack. With no body, the tagline is
// empty.
TEST(PackEntries, EntriesOfBothKinds) {
    auto packs = pack_entries({release("lut-amber-v1.0.0", "Amber", "Warm looks"), release("fusion-kit-v2.0.0", "Kit")});
    ASSERT_EQ(packs.size(), 2u);
    const AppEntry& lut = packs[0];
    // The schema 0 and the null suite fields come from the default Catalog around the single
    // entry, not from the pack.
    EXPECT_EQ(write_catalog_compact(Catalog{.apps = {lut}}),
              R"({"schema":0,"suite":{"name":null,"publisher":null},"stages":[],"includes":[],"apps":[)"
              R"({"id":"pack-lut-amber","formerIds":[],"name":"Amber","author":"","stage":"luts","status":null,)"
              R"("note":null,"tagline":"Warm looks","accent":"#C9A227","platforms":[],"kind":"installable","url":null,)"
              R"("repo":"Corvane/corvane","requires":["DaVinci Resolve"],"components":[{"id":"pack","label":"LUTs",)"
              R"("type":"files","assets":{"any":"(?i)\\.zip$"},"appName":null,"silentArgs":{},"launch":{},)"
              R"("map":[{"from":"LUT","to":"resolve_lut","subdir":"Corvane/Amber"}],"download":{}}],)"
              R"("tagPrefix":"lut-amber-v","order":null,"detect":null,"links":[]}]})");
    const AppEntry& fusion = packs[1];
    EXPECT_EQ(fusion.id, "pack-fusion-kit");
    EXPECT_EQ(fusion.stage, "fusion");
    EXPECT_EQ(fusion.accent, "#9B6BF2");
    EXPECT_EQ(fusion.tagline, "");
    ASSERT_EQ(fusion.components.size(), 1u);
    EXPECT_EQ(fusion.components[0].label, "Fusion Tools");
    EXPECT_EQ(fusion.components[0].map,
              (std::vector<MapRule>{map_rule("Templates", "resolve_templates", "Kit"),
                                    map_rule("Titles", "resolve_titles", "Kit"),
                                    map_rule("Effects", "resolve_effects", "Kit"),
                                    map_rule("Transitions", "resolve_transitions", "Kit"),
                                    map_rule("Generators", "resolve_generators", "Kit"),
                                    map_rule("Macros", "resolve_macros", "Kit")}));
}

}  // namespace
}  // namespace corvane
