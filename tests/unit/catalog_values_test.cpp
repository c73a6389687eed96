// The check of catalog values that name files and folders, value by value: what could escape or
// cut a path short is refused, what is only looked at or joined piece by piece passes.
#include "records/catalog_values.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane {
namespace {

using namespace std::string_literals;

// A tool that uses every kind of value the check looks at, all of them fine.
AppEntry tool() {
    // A baseline in which every value passes. The app name is a single bundle name with a space.
    // Launch paths may be absolute, start at the home folder or climb through ".." behind an
    // environment variable. The install folder holds an empty piece and "." pieces, and the source
    // folder "." is allowed. The detection path is only looked at.
    return {.id = "tool",
            .name = "Tool",
            .kind = "installable",
            .components = {{.id = "app",
                            .label = "App",
                            .type = "installer",
                            .app_name = "Tool Pro.app",
                            .launch = {{"mac", {"/Applications/Corvane/Tool Pro.app", "~/Applications/Tool.app"}},
                                       {"windows", {"%ProgramFiles%\\..\\Tool.exe"}}},
                            .detect = Detect{.paths = {"applications/Tool Pro.app"}}},
                           {.id = "titles",
                            .label = "Titles",
                            .type = "files",
                            .map = {map_rule(".", "resolve_titles", "Corvane//Film Pack/."),
                                    map_rule("Titles/Lower Thirds", "resolve_titles")}}},
            .detect = Detect{.paths = {"resolve_titles/Corvane/Lower Third.setting"}}};
}

TEST(CheckCatalogValues, EveryValueThatNamesAFileStaysWhereItBelongs) {
    // If the baseline failed, every passing case below would mean nothing.
    ASSERT_TRUE(check_catalog_values(tool()));
    const struct {
        const char* name;
        std::function<void(AppEntry&)> change;
        std::string error;  // "" when the value is fine
    } cases[] = {
        {"a NUL byte hiding a ..", [](AppEntry& e) { e.components[1].map[0].subdir = "..\0/..\0/X"s; },
         R"(Unsafe install folder "..\u0000/..\u0000/X" in the catalog)"},
        {"a plain ..", [](AppEntry& e) { e.components[1].map[0].subdir = "Corvane/../../.."; },
         R"(Unsafe install folder "Corvane/../../.." in the catalog)"},
        {"a leading / is an empty piece", [](AppEntry& e) { e.components[1].map[0].subdir = "/Tool"; }, ""},
        {"a line feed", [](AppEntry& e) { e.components[1].map[0].subdir = "a\nb"; },
         R"(Unsafe install folder "a\u000Ab" in the catalog)"},
        {"a C1 control", [](AppEntry& e) { e.components[1].map[0].subdir = "a\xC2\x85" "b"; },
         "Unsafe install folder \"a\xC2\x85" "b\" in the catalog"},
        {"an empty install folder is the location", [](AppEntry& e) { e.components[1].map[0].subdir = ""; }, ""},
        {"dots inside names", [](AppEntry& e) { e.components[1].map[0].subdir = "v1..2/..x"; }, ""},
        {"a source folder that walks up", [](AppEntry& e) { e.components[1].map[1].from = "..\0"s; },
         R"(Unsafe source folder "..\u0000" in the catalog)"},
        {"an absolute source folder", [](AppEntry& e) { e.components[1].map[1].from = "/etc"; },
         R"(Unsafe source folder "/etc" in the catalog)"},
        {"an app name that is a folder of the home", [](AppEntry& e) { e.components[0].app_name = "~/Documents"; },
         R"(Unsafe app name "~/Documents" in the catalog)"},
        {"an absolute app name", [](AppEntry& e) { e.components[0].app_name = "/Applications/Tool.app"; },
         R"(Unsafe app name "/Applications/Tool.app" in the catalog)"},
        {"an app name that is not a bundle", [](AppEntry& e) { e.components[0].app_name = "Utilities"; },
         R"(Unsafe app name "Utilities" in the catalog)"},
        {"an empty app name", [](AppEntry& e) { e.components[0].app_name = ""; },
         R"(Unsafe app name "" in the catalog)"},
        {"an app name that is ..", [](AppEntry& e) { e.components[0].app_name = ".."; },
         R"(Unsafe app name ".." in the catalog)"},
        {"a bundle name in capitals", [](AppEntry& e) { e.components[0].app_name = "TOOL.APP"; }, ""},
        {"a detection path is only looked at", [](AppEntry& e) { e.detect->paths.push_back("resolve_titles/../../x"); },
         ""},
        {"a component's detection path too", [](AppEntry& e) { e.components[0].detect->paths = {"/etc/passwd\0"s}; },
         ""},
        {"a launch path with a NUL", [](AppEntry& e) { e.components[0].launch["mac"] = {"/Applications\0/x.app"s}; },
         R"(Unsafe launch path "/Applications\u0000/x.app" in the catalog)"},
        {"a launch path is opened as it stands", [](AppEntry& e) { e.components[0].launch["mac"] = {"~/../x.app"}; },
         ""},
        {"another platform's launch path is not used here",
         [](AppEntry& e) { e.components[0].launch["windows"] = {"..\\..\0"s}; }, ""},
        {"a component id with a /", [](AppEntry& e) { e.components[1].id = "../../x"; },
         R"(Unsafe component id "../../x" in the catalog)"},
        {"a component id with a NUL", [](AppEntry& e) { e.components[1].id = "a\0b"s; },
         R"(Unsafe component id "a\u0000b" in the catalog)"},
    };
    // Each case starts from a fresh tool(), so only its own change is in play. A passing check is
    // compared as the empty string.
    for (const auto& c : cases) {
        AppEntry entry = tool();
        c.change(entry);
        const Status checked = check_catalog_values(entry);
        EXPECT_EQ(checked ? "" : error_text(checked.error()), c.error) << c.name;
    }
}

}  // namespace
}  // namespace corvane
