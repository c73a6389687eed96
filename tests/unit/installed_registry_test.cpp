// installed.json: its read form (whole or nothing), its written form, and the lookup by id and
// former ids.
#include <gtest/gtest.h>

#include "catalog/local_file.h"
#include "install/installed.h"
#include "install/installed_summary.h"
#include "kit/simulated_mac.h"

namespace corvane {
namespace {

// Each test gets SimulatedMac's data folder, where write_data_file places installed.json for
// read_installed and InstalledSummary to find.
class InstalledRegistry : public ::testing::Test, protected kit::SimulatedMac {
protected:
    // Reads the text whole, and checks on the way that the summary reads it alike but for the
    // files lists: the status check must see the same registry as the install commands.
    Installed read(std::string_view text) {
        write_data_file("installed.json", text);
        Installed whole = read_installed();
        Installed expected_summary = whole;
        // The summary must equal the whole read with every component's files list emptied, and
        // nothing else changed.
        for (auto& [id, app] : expected_summary.apps)
            for (auto& [component, installed] : app.components) installed.files.clear();
        EXPECT_EQ(*InstalledSummary().current(), expected_summary) << text;
        return whole;
    }
};

TEST_F(InstalledRegistry, ReadsTheWholeFormat) {
    // Members the reader does not know (extra, note, schema) are ignored. A record may also be an
    // array of version, components and installedAt, in that order. An empty component, or a record
    // with only a version, takes empty or absent defaults.
    const Installed installed = read(R"({
      "apps": {
        "tool": {
          "version": "1.2.0",
          "components": {
            "app": {"files": ["/Applications/Corvane/Tool.app"], "appPath": "/Applications/Corvane/Tool.app"},
            "titles": {"files": ["/a", "/b"], "appPath": null, "extra": [1, {"x": 2}]},
            "empty": {}
          },
          "installedAt": 1741944413,
          "note": "skipped"
        },
        "pack": ["0.9", {}, null],
        "old": {"version": "0.1"}
      },
      "schema": 3
    })");
    const Installed expected{{
        {"tool",
         {"1.2.0",
          {{"app", {{"/Applications/Corvane/Tool.app"}, "/Applications/Corvane/Tool.app"}},
           {"titles", {{"/a", "/b"}, std::nullopt}},
           {"empty", {}}},
          1741944413}},
        {"pack", {"0.9", {}, std::nullopt}},
        {"old", {"0.1", {}, std::nullopt}},
    }};
    EXPECT_EQ(installed, expected);
}

// A repeated app id keeps its last record. A repeated field inside a record, or a repeated apps
// member, empties the registry instead.
TEST_F(InstalledRegistry, ARepeatedIdKeepsItsLastRecord) {
    const Installed installed = read(R"({"apps": {"tool": {"version": "1"}, "tool": {"version": "2"}}})");
    ASSERT_EQ(installed.apps.size(), 1u);
    EXPECT_EQ(installed.apps.at("tool").version, "2");
}

// One fault anywhere empties the whole registry rather than dropping just the bad record. Faults
// include a record without a version, a version that is not a string, an installedAt that is
// negative or fractional, a files list that is not an array of strings, trailing text, and two
// top-level values.
TEST_F(InstalledRegistry, AnythingUnreadableGivesAnEmptyRegistry) {
    const std::string_view cases[] = {
        "",
        "not json",
        R"({"apps": {"tool": {"version": "1"},}})",                         // trailing comma
        R"({"apps": {"tool": {"version": "1"}, "pack": {"components": {}}}})",  // one record without a version
        R"({"apps": {"tool": {"version": "1", "version": "1"}}})",          // a field repeated in a record
        R"({"apps": {}, "apps": {}})",
        R"({"apps": null})",
        R"({"apps": {"tool": {"version": null}}})",
        R"({"apps": {"tool": {"version": "1", "installedAt": -1}}})",
        R"({"apps": {"tool": {"version": "1", "installedAt": 1.5}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": null}}}}})",
        R"({"apps": {"tool": {"version": 1}}})",
        R"({"apps": {}} x)",
        "{\"apps\": {\"t\xff\": {\"version\": \"1\"}}}",  // not UTF-8
        "[]" "[]",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": [1]}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": ["/a", null]}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": [["/a"]]}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": ["/a", {}]}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": {}}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": "/a"}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": [], "files": []}}}}})",
        R"({"apps": {"tool": {"version": "1", "components": {"c": {"files": ["/a",]}}}}})",
    };
    for (const auto& text : cases) EXPECT_TRUE(read(text).apps.empty()) << text;
}

// Only the components' files lists are left out of the summary: ids and other members that
// happen to be called "files" stay.
TEST_F(InstalledRegistry, TheSummaryLeavesOutOnlyTheFilesLists) {
    const Installed installed = read(R"({
      "files": ["/x"],
      "apps": {
        "files": {
          "version": "2.0",
          "files": ["/not/a/component/list"],
          "components": {
            "files": {"files": ["/Library/a", "/Library/b"], "appPath": "/Applications/Files.app"},
            "more": {"appPath": null, "files": []}
          }
        }
      }
    })");
    // The app-level "files" member is dropped, while the app and the component named files keep
    // their ids.
    const Installed expected{{{"files",
                               {"2.0",
                                {{"files", {{"/Library/a", "/Library/b"}, "/Applications/Files.app"}},
                                 {"more", {{}, std::nullopt}}},
                                std::nullopt}}}};
    EXPECT_EQ(installed, expected);
}

TEST_F(InstalledRegistry, MissingFileOrDataFolderGivesAnEmptyRegistry) {
    InstalledSummary summary;
    EXPECT_TRUE(read_installed().apps.empty());
    EXPECT_TRUE(summary.current()->apps.empty());
    // HOME pointing at a folder that does not exist behaves like a missing file, both for
    // read_installed and for a summary already in use.
    kit::ScopedEnv no_home("HOME", "/proc/nonexistent-home");
    EXPECT_TRUE(read_installed().apps.empty());
    EXPECT_TRUE(summary.current()->apps.empty());
}

// Apps are written sorted by id, so pack precedes tool. Each record writes version, components and
// installedAt in that order, with two-space indents, an absent installedAt written as null and an
// empty object as {}.
TEST_F(InstalledRegistry, WritesPrettyWithEveryKeyInOrder) {
    const Installed installed{{{"tool", {"1.2.0", {{"app", {{"/A/Tool.app"}, "/A/Tool.app"}}}, std::nullopt}},
                               {"pack", {"2", {}, 7}}}};
    EXPECT_EQ(record::write_pretty(installed),
              "{\n"
              "  \"apps\": {\n"
              "    \"pack\": {\n"
              "      \"version\": \"2\",\n"
              "      \"components\": {},\n"
              "      \"installedAt\": 7\n"
              "    },\n"
              "    \"tool\": {\n"
              "      \"version\": \"1.2.0\",\n"
              "      \"components\": {\n"
              "        \"app\": {\n"
              "          \"files\": [\n"
              "            \"/A/Tool.app\"\n"
              "          ],\n"
              "          \"appPath\": \"/A/Tool.app\"\n"
              "        }\n"
              "      },\n"
              "      \"installedAt\": null\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(record::write_pretty(Installed{}), "{\n  \"apps\": {}\n}");

    // What is written reads back the same through the file.
    ASSERT_TRUE(write_local_file(kInstalledStem, installed));
    EXPECT_EQ(read_installed(), installed);
}

TEST_F(InstalledRegistry, LooksUpTheIdThenTheFormerIdsInOrder) {
    // The entry's id is tried first, then each former id in listed order, and the first hit wins.
    // With gone, first, before, "first" answers before "before" does.
    const Installed installed{{{"now", {"3"}}, {"before", {"2"}}, {"first", {"1"}}}};
    const struct {
        std::string id;
        std::vector<std::string> former;
        std::optional<std::string> version;
    } cases[] = {
        {"now", {"before"}, "3"},
        {"renamed", {"gone", "first", "before"}, "1"},
        {"renamed", {"before", "first"}, "2"},
        {"renamed", {}, std::nullopt},
        {"NOW", {"Before"}, std::nullopt},  // byte for byte
    };
    for (const auto& c : cases) {
        AppEntry entry;
        entry.id = c.id;
        entry.former_ids = c.former;
        auto found = lookup_installed(installed, entry);
        EXPECT_EQ(found ? std::optional(found->version) : std::nullopt, c.version) << c.id;
    }
    // An empty registry finds nothing, so the lookup gives nullopt.
    EXPECT_EQ(lookup_installed(Installed{}, AppEntry{.id = "now"}), std::nullopt);
}

}  // namespace
}  // namespace corvane
