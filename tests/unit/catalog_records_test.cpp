/*
 * These tests check reading and writing catalog records. parse_catalog reads text and reports
 * every failure in a fixed message format ending with its line and column. record::read_value
 * reads an already parsed JSON value and reports no position. Records may be written as objects or
 * as arrays in field declaration order. Whatever write_catalog_compact or write_catalog_pretty
 * produces reads back equal to the catalog it came from.
 */
#include <gtest/gtest.h>

#include "records/catalog_records.h"

namespace corvane {
namespace {

constexpr std::string_view kMinimalApp = R"({"id":"a","name":"A","stage":"s","kind":"installable"})";

// The fixed prefix is 20 characters long, so the app text starts at column 21. For the app without
// a kind, the 33-character object ends at column 20 + 33 = 53, which is where the missing field is
// reported.
std::string with_app(std::string_view app) {
    return R"({"schema":1,"apps":[)" + std::string(app) + "]}";
}

// Every member but the schema takes its default. The compact writer still emits all of them, with
// null suite fields and empty arrays and no spaces.
TEST(ParseCatalog, SchemaOnlyReadsAsEmptyCatalogAndWritesEveryMember) {
    auto catalog = parse_catalog(R"({"schema": 1})");
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ(catalog->schema, 1u);
    EXPECT_TRUE(catalog->apps.empty());
    EXPECT_EQ(write_catalog_compact(*catalog),
              R"({"schema":1,"suite":{"name":null,"publisher":null},"stages":[],"includes":[],"apps":[]})");
}

// One bad input and the exact message it must produce.
struct FailureCase {
    const char* name;
    std::string text;
    std::string error;  // expected text, position included
};

// Lets the test framework print a case by its name instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ParseCatalogFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ParseCatalogFailures, ReportTheReadingErrorWithItsPosition) {
    auto catalog = parse_catalog(GetParam().text);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().message(), GetParam().error);
}

// Columns point at the last character read. A missing field is reported at the object's closing
// brace (column 12 in "no_schema"), and a bad number at its last digit. The schema must fit u32,
// so 2^32 is refused; the order must fit i32, so 2147483648 is refused. A null for a required
// string is a type error. A repeated key is refused even when both values are equal. In array
// form, a surplus element shows up as trailing characters. On a later line the column restarts: `
// "schema": "1"` puts the closing quote at column 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCatalogFailures,
    testing::Values(
        FailureCase{"no_schema", R"({"apps": []})", "missing field `schema` at line 1 column 12"},
        FailureCase{"negative_schema", R"({"schema": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        FailureCase{"schema_too_big", R"({"schema": 4294967296})",
                    "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        FailureCase{"schema_fraction", R"({"schema": 1.5})",
                    "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        FailureCase{"app_without_kind", with_app(R"({"id":"a","name":"A","stage":"s"})"),
                    "missing field `kind` at line 1 column 53"},
        FailureCase{"name_reported_before_stage", with_app(R"({"id":"a","kind":"web"})"),
                    "missing field `name` at line 1 column 43"},
        FailureCase{"order_too_big",
                    with_app(R"({"id":"a","name":"A","stage":"s","kind":"web","order":2147483648})"),
                    "invalid value: integer `2147483648`, expected i32 at line 1 column 84"},
        FailureCase{"null_author", with_app(R"({"id":"a","name":"A","stage":"s","kind":"web","author":null})"),
                    "invalid type: null, expected a string at line 1 column 79"},
        FailureCase{"duplicate_key_equal_values", R"({"schema":1,"schema":1})",
                    "duplicate field `schema` at line 1 column 20"},
        FailureCase{"missing_assets",
                    with_app(R"({"id":"a","name":"A","stage":"s","kind":"web","components":[{"id":"c","label":"C","type":"files"}]})"),
                    "missing field `assets` at line 1 column 117"},
        FailureCase{"null_suite", R"({"schema":1,"suite":null})",
                    "invalid type: null, expected struct SuiteInfo at line 1 column 24"},
        FailureCase{"entry_array_too_short", with_app(R"(["a"])"),
                    "invalid length 2, expected struct AppEntry with 20 elements at line 1 column 25"},
        FailureCase{"surplus_array_elements", R"({"schema":1,"stages":[["i","l","x"]]})",
                    "trailing characters at line 1 column 30"},
        FailureCase{"text_after_document", R"({"schema":1} x)",
                    "trailing characters at line 1 column 13"},
        FailureCase{"empty_text", "", "unexpected end of input at line 1 column 0"},
        FailureCase{"only_white_space", " \n ", "unexpected end of input at line 2 column 1"},
        FailureCase{"cut_inside_an_array", "{\"schema\":1,\n\"apps\":[", "unexpected end of input at line 2 column 8"},
        FailureCase{"cut_inside_a_text", R"({"schema":1,"suite":{"name":"Cor)",
                    "unexpected end of input at line 1 column 32"},
        FailureCase{"nul_where_a_value_belongs", std::string("{\"schema\":\0}", 12),
                    "unexpected NUL character at line 1 column 10"},
        FailureCase{"position_on_later_line", "{\n  \"schema\": \"1\"\n}",
                    "invalid type: string \"1\", expected u32 at line 2 column 15"}),
    [](const auto& info) { return std::string(info.param.name); });

// Optional members take an explicit null as absent. The order accepts 2147483647, the i32 maximum,
// one below the value refused above.
TEST(ParseCatalog, NullableValuesAndBoundaries) {
    auto catalog = parse_catalog(
        with_app(R"({"id":"a","name":"A","stage":"s","kind":"web","note":null,"order":2147483647,"detect":null,)"
                 R"("components":[{"id":"c","label":"C","type":"files","assets":{},"tagPrefix":null,"repo":null,"detect":null}]})"));
    ASSERT_TRUE(catalog) << catalog.error().message();
    const auto& app = catalog->apps.at(0);
    EXPECT_FALSE(app.note);
    EXPECT_EQ(app.order, 2147483647);
    EXPECT_FALSE(app.detect);
    const auto& component = app.components.at(0);
    EXPECT_FALSE(component.tag_prefix);
    EXPECT_FALSE(component.repo);
    EXPECT_FALSE(component.detect);

    auto null_order = parse_catalog(with_app(R"({"id":"a","name":"A","stage":"s","kind":"web","order":null})"));
    ASSERT_TRUE(null_order);
    EXPECT_FALSE(null_order->apps[0].order);
}

// Unknown keys of any shape are skipped at the catalog, app and component levels. Inside a string
// map such as assets, a repeated key is allowed and the last value wins, unlike a repeated record
// field.
TEST(ParseCatalog, SkipsForeignKeysAtEveryLevelAndKeepsLastKeyInsideMaps) {
    auto catalog = parse_catalog(R"({"schema":1,"publicPacks":[{"x":[1,{"y":null}]}],"siteLink":"s",
        "apps":[{"id":"a","internal":{"deep":[[]]},"name":"A","stage":"s","kind":"installable",
        "components":[{"id":"c","label":"C","type":"files","extra":1,"assets":{"mac":"one","mac":"two"}}]}]})");
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ(catalog->apps[0].components[0].assets.at("mac"), "two");
}

// A shorter array leaves the later fields at their defaults. The suite written as ["Suite"] leaves
// the publisher absent, and an empty array reads as a default Detect.
TEST(ParseCatalog, ArrayFormsReadInDeclarationOrder) {
    auto catalog = parse_catalog(R"([1, ["Suite", "Maker"], [["s", "Stage"]], [], [], "ignored"])");
    ASSERT_FALSE(catalog);  // a Catalog has five fields

    catalog = parse_catalog(R"([1, ["Suite"], [["s", "Stage"]]])");
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ(catalog->suite.name, "Suite");
    EXPECT_FALSE(catalog->suite.publisher);
    EXPECT_EQ(catalog->stages[0], (Stage{"s", "Stage"}));

    auto detect = record::read_text<Detect>("[]");
    ASSERT_TRUE(detect);
    EXPECT_EQ(*detect, Detect{});
}

// Most empty or null members are still written, such as the null prefix, order and detect and the
// empty links. The monogram is written only when present: it is left out when absent and written
// as "" when empty.
TEST(WriteCatalog, OmitsOnlyTheMembersWrittenWhenPresent) {
    Catalog catalog{.schema = 1};
    AppEntry app{.id = "a", .name = "A", .stage = "s", .kind = "installable"};
    app.components.push_back(Component{.id = "c", .label = "C", .type = "files"});
    catalog.apps.push_back(app);
    auto text = write_catalog_compact(catalog);
    EXPECT_NE(text.find(R"("tagPrefix":null,"order":null,"detect":null,"links":[]})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"id":"c","label":"C","type":"files","assets":{},"appName":null,"silentArgs":{},"launch":{},"map":[],"download":{}})"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("monogram"), std::string::npos);

    catalog.apps[0].monogram = "";
    EXPECT_NE(write_catalog_compact(catalog).find(R"("monogram":"")"), std::string::npos);
}

// Pretty output indents by two spaces, writes ": " between key and value, keeps empty arrays as []
// on one line and ends without a newline.
TEST(WriteCatalog, PrettyLayout) {
    Catalog catalog{.schema = 1, .stages = {{"s", "Stage"}}};
    EXPECT_EQ(write_catalog_pretty(catalog),
              "{\n  \"schema\": 1,\n  \"suite\": {\n    \"name\": null,\n    \"publisher\": null\n  },\n"
              "  \"stages\": [\n    {\n      \"id\": \"s\",\n      \"label\": \"Stage\"\n    }\n  ],\n"
              "  \"includes\": [],\n  \"apps\": []\n}");
}

TEST(WriteCatalog, EscapesTextAndRepairsInvalidUtf8) {
    Catalog catalog{.schema = 1, .includes = {"q\"b\\n\n\x01 é \xff"}};
    EXPECT_NE(write_catalog_compact(catalog).find(R"(["q\"b\\n\n\u0001 é )" "\xEF\xBF\xBD" R"("])"), std::string::npos);
}

// Every optional member is filled in, including a negative order, maps with several platforms and
// non-ASCII and markup text. Both layouts must read back to an equal catalog.
TEST(WriteCatalog, EveryLayoutReadsBackEqual) {
    Catalog catalog{.schema = 7, .suite = {"Suite", std::nullopt}, .stages = {{"s", "S"}}, .includes = {"https://x"}};
    AppEntry app{.id = "a", .former_ids = {"old"}, .name = "Ä <b>", .author = "me", .stage = "s", .status = "beta",
                 .tagline = "t", .accent = "#fff", .platforms = {"mac", "windows"}, .kind = "installable",
                 .repo = "o/r", .requires_ = {"DaVinci Resolve"}, .tag_prefix = "v", .order = -3,
                 .detect = Detect{{"fusion-templates/x"}, "com.x", std::nullopt},
                 .links = {{"Docs", "https://docs"}}, .monogram = "AB"};
    app.components.push_back(Component{.id = "c", .label = "C", .type = "installer",
                                       .assets = {{"mac", "(?i)x\\.dmg$"}, {"any", ".*"}}, .app_name = "X.app",
                                       .silent_args = {{"windows", "/S"}}, .launch = {{"mac", {"~/a", "%HOME%/b"}}},
                                       .map = {map_rule("Templates", "fusion-templates", "Corvane")},
                                       .download = {{"any", ".*"}}, .tag_prefix = "c-v", .repo = "o/c",
                                       .detect = Detect{}});
    catalog.apps.push_back(app);
    // Each layout is parsed on its own, so a fault in either one fails the test.
    for (const auto& text : {write_catalog_compact(catalog), write_catalog_pretty(catalog)}) {
        auto back = parse_catalog(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, catalog);
    }
}

// Errors from a parsed value carry no position. A surplus array element reads as "invalid length
// 3, expected fewer elements" instead of the trailing-characters message from text. A short array
// gives the same message as text, without the position.
TEST(ReadValue, ArgumentRulesDifferFromText) {
    using nlohmann::json;
    auto null_entry = record::read_value<AppEntry>(json(nullptr));
    ASSERT_FALSE(null_entry);
    EXPECT_EQ(null_entry.error().message(), "invalid type: null, expected struct AppEntry");

    // Members are visited in ascending key order: "author" fails before "order".
    auto two_faults = record::read_value<AppEntry>(json::parse(
        R"({"order":"x","author":5,"id":"a","name":"A","stage":"s","kind":"web"})"));
    ASSERT_FALSE(two_faults);
    EXPECT_EQ(two_faults.error().message(), "invalid type: integer `5`, expected a string");

    auto surplus = record::read_value<Link>(json::parse(R"(["l","u","x"])"));
    ASSERT_FALSE(surplus);
    EXPECT_EQ(surplus.error().message(), "invalid length 3, expected fewer elements in array");

    auto short_entry = record::read_value<AppEntry>(json::parse(R"(["a"])"));
    ASSERT_FALSE(short_entry);
    EXPECT_EQ(short_entry.error().message(), "invalid length 2, expected struct AppEntry with 20 elements");
}

}  // namespace
}  // namespace corvane
