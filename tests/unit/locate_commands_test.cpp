// open_app, reveal_app, find_places and open_place on a simulated macOS layout, with an opener
// that records what it is asked to do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog/local_file.h"
#include "install/installed.h"
#include "shell/command_table.h"
#include "shell/locate_commands.h"
#include "shell/places_for_entry.h"
#include "kit/recording_app.h"
#include "kit/simulated_mac.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<Place>;

}  // namespace

// This PrintTo lets gtest show a failing Place comparison as its label, path, and whether it is
// revealed or opened. It sits in corvane, outside the anonymous namespace, so argument-dependent
// lookup on Place can find it.
void PrintTo(const Place& place, std::ostream* os) {
    *os << "{" << place.label << ", " << place.path << ", " << (place.reveal ? "reveal" : "open") << "}";
}

namespace {

// The "mac" launch hints are stored only when a list is given. An empty list leaves the component
// with no launch entry at all, so open_app falls back to app_name.
Component installer(std::string id, std::optional<std::string> app_name, std::vector<std::string> launch = {}) {
    Component c{.id = std::move(id), .label = "App", .type = "installer", .app_name = std::move(app_name)};
    if (!launch.empty()) c.launch["mac"] = std::move(launch);
    return c;
}

// Builds a "files" component whose map rules decide the install folders that places_for_entry
// reports when nothing recorded or installed is found.
Component files(std::string id, std::vector<MapRule> map) {
    return {.id = std::move(id), .label = "Files", .type = "files", .map = std::move(map)};
}

// The fixture combines the simulated macOS layout (system, in_home, fusion, make_folder,
// make_file) with a recording app. Every open or reveal is collected in lists rather than carried
// out.
class LocateCommands : public ::testing::Test, protected kit::SimulatedMac {
protected:
    // Reads the installed registry, replaces only the entry for id, and writes it back, so records
    // for other ids survive. A failed write aborts just this helper, as with any gtest ASSERT in a
    // void function.
    void record(const std::string& id, std::map<std::string, InstalledComponent> components) {
        Installed installed = read_installed();
        installed.apps[id] = InstalledApp{.version = "1.0", .components = std::move(components)};
        ASSERT_TRUE(write_local_file(kInstalledStem, installed));
    }
    static std::string text(const fs::path& path) { return path.string(); }

    // app is declared before opener so that it is constructed first. opener binds to
    // app.recording, so direct calls and calls made through commands record into the same lists.
    kit::RecordingApp app;
    kit::RecordingOpener& opener = app.recording;
};

TEST(FolderLabel, LastTwoComponents) {
    const struct {
        fs::path path;
        std::string label;
    } cases[] = {
        {"/Library/Audio/Plug-Ins/VST3", "Plug-Ins \u203A VST3"},
        {"/Applications", "/ \u203A Applications"},
        {"/Applications/Corvane/", "Applications \u203A Corvane"},
        {"/", "/"},
        {"Titles", "Titles"},
        {"a/..", "a \u203A .."},
        {"./x", ". \u203A x"},
        {"", ""},
    };
    // The cases pin the label rules: the last two components are joined with " › ", and a trailing
    // slash is ignored. The root counts as the component "/", while a lone relative name stays
    // bare. "." and ".." are kept as written, and an empty path gives an empty label.
    for (const auto& c : cases) EXPECT_EQ(folder_label(c.path), c.label) << c.path;
}

// The web address reaches the opener exactly as stored, space and query included. A web entry
// without an address is an error, and revealing a web entry always reports it as not found.
TEST_F(LocateCommands, OpenAppOpensAWebAddressUnchanged) {
    const AppEntry web{.id = "w", .name = "Web", .kind = "web", .url = "https://corvane.example/app?x=1 y"};
    ASSERT_TRUE(open_app(opener, web));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://corvane.example/app?x=1 y"});

    auto no_url = open_app(opener, {.id = "w", .name = "Web", .kind = "web"});
    ASSERT_FALSE(no_url);
    EXPECT_EQ(error_text(no_url.error()), "No address set for this app");
    // A web entry is never revealed.
    auto reveal = reveal_app(opener, web);
    ASSERT_FALSE(reveal);
    EXPECT_EQ(error_text(reveal.error()), "Couldn't find Web on this computer");
}

// The record is stored under the former id "old" and is still found through former_ids. Its
// recorded app path wins even though the catalog's Tool.app also exists.
TEST_F(LocateCommands, OpenAppPrefersTheRecordedApplication) {
    const fs::path recorded = make_folder(system("/Applications/Corvane/Recorded.app"));
    make_folder(system("/Applications/Corvane/Tool.app"));
    record("old", {{"a-files", {.files = {text(recorded)}}}, {"b-app", {.app_path = text(recorded)}}});
    const AppEntry entry{.id = "tool", .former_ids = {"old"}, .name = "Tool", .kind = "installable",
                         .components = {installer("app", "Tool.app")}};
    ASSERT_TRUE(open_app(opener, entry));
    EXPECT_EQ(opener.opened, std::vector<std::string>{text(recorded)});
}

// Only the first recorded app path, Removed.app, is tried. It is missing, so Second.app is never
// opened even though it exists. The launch hints follow in order: Gone.app is skipped and
// ~/Applications/Tool.app opens. Once that is removed, the catalog's app name under /Applications
// is opened.
TEST_F(LocateCommands, OpenAppTriesOnlyTheFirstRecordedApplicationThenTheCatalogsHints) {
    const fs::path second = make_folder(system("/Applications/Corvane/Second.app"));
    const fs::path launch = make_folder(in_home("Applications/Tool.app"));
    const fs::path named = make_folder(system("/Applications/Tool.app"));
    record("tool", {{"a", {.app_path = text(system("/Applications/Corvane/Removed.app"))}},
                    {"b", {.app_path = text(second)}}});
    AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable",
                   .components = {installer("app", "Tool.app", {"/Applications/Corvane/Gone.app", "~/Applications/Tool.app"})}};
    ASSERT_TRUE(open_app(opener, entry));
    fs::remove_all(launch);
    ASSERT_TRUE(open_app(opener, entry));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{text(launch), text(named)}));
}

// Nothing is recorded and there is no installer component, so the only candidate is DaVinci
// Resolve, reached through the entry's requirements. It fails until that app's folder exists.
TEST_F(LocateCommands, OpenAppFallsBackToDaVinciResolveForToolsThatNeedIt) {
    const AppEntry entry{.id = "pack", .name = "Title Pack", .kind = "installable", .requires_ = {"Fusion", "DaVinci RESOLVE 19"},
                         .components = {files("titles", {map_rule("Titles", "resolve_titles", "Corvane")})}};
    auto missing = open_app(opener, entry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "Couldn't find Title Pack on this computer");

    const fs::path resolve = make_folder(system("/Applications/DaVinci Resolve/DaVinci Resolve.app"));
    ASSERT_TRUE(open_app(opener, entry));
    EXPECT_EQ(opener.opened, std::vector<std::string>{text(resolve)});

    // Without the requirement nothing is opened.
    EXPECT_FALSE(open_app(opener, {.id = "pack", .name = "Title Pack", .kind = "installable"}));
}

// The opener's own failure text is passed through unchanged as the error of both open_app and
// reveal_app.
TEST_F(LocateCommands, OpenerFailuresAreTheAnswer) {
    make_folder(system("/Applications/Corvane/Tool.app"));
    opener.failure = R"(Launcher "/usr/bin/open" "--" "x" failed with exit status: 1)";
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable", .components = {installer("app", "Tool.app")}};
    auto opened = open_app(opener, entry);
    ASSERT_FALSE(opened);
    EXPECT_EQ(error_text(opened.error()), *opener.failure);
    auto revealed = reveal_app(opener, entry);
    ASSERT_FALSE(revealed);
    EXPECT_EQ(error_text(revealed.error()), *opener.failure);
}

// When revealing, a missing recorded app (Gone.app) does not stop the search, unlike open_app: the
// existing Tool.app is revealed first. After it is removed, the first recorded file that exists is
// revealed, skipping fusion("gone").
TEST_F(LocateCommands, RevealAppShowsRecordedApplicationsBeforeFiles) {
    const fs::path file = make_file(fusion("Templates/Edit/Titles/Corvane/a.setting"));
    const fs::path bundle = make_folder(system("/Applications/Corvane/Tool.app"));
    record("tool", {{"a-titles", {.files = {text(fusion("gone")), text(file)}}},
                    {"b-gone", {.app_path = text(system("/Applications/Corvane/Gone.app"))}},
                    {"c-app", {.app_path = text(bundle)}}});
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable"};
    ASSERT_TRUE(reveal_app(opener, entry));
    fs::remove_all(bundle);
    ASSERT_TRUE(reveal_app(opener, entry));
    EXPECT_EQ(opener.revealed, (std::vector<fs::path>{bundle, file}));
}

// A path listed under files but absent is never revealed. Once /Applications/Tool.app, named by
// the catalog's installer, exists, it becomes the answer.
TEST_F(LocateCommands, RevealAppFallsBackToTheCatalogsApplication) {
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable", .components = {installer("app", "Tool.app")}};
    record("tool", {{"app", {.files = {text(system("/Applications/Corvane/Tool.app"))}}}});
    auto missing = reveal_app(opener, entry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "Couldn't find Tool on this computer");

    const fs::path bundle = make_folder(system("/Applications/Tool.app"));
    ASSERT_TRUE(reveal_app(opener, entry));
    EXPECT_EQ(opener.revealed, std::vector<fs::path>{bundle});
}

// Applications come first and are marked for revealing. Recorded files then collapse into their
// outermost folders under the Fusion root, opened rather than revealed. Two files under Templates
// give one place, and the missing Gone/x.setting gives none.
TEST_F(LocateCommands, RecordedPlacesAreApplicationsThenOutermostFolders) {
    const fs::path bundle = make_folder(system("/Applications/Corvane/Tool.app"));
    const fs::path a = fusion("Templates");
    make_file(a / "Edit/Titles/Corvane/t.setting");
    make_file(a / "top.setting");
    make_file(fusion("Macros/m.setting"));
    record("tool", {{"app", {.app_path = text(bundle)}},
                    {"titles", {.files = {text(a / "Edit/Titles/Corvane/t.setting"), text(a / "top.setting"),
                                          text(fusion("Macros/m.setting")), text(fusion("Gone/x.setting"))}}}});
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable"};
    EXPECT_EQ(places_for_entry(entry), (Places{
                                           {"Tool.app", text(bundle), true},
                                           {"Fusion \u203A Macros", text(fusion("Macros")), false},
                                           {"Fusion \u203A Templates", text(a), false},
                                       }));
}

// The record yields no places because none of its paths exist, so the catalog is used. The launch
// hint finds the app in the home folder. With no app_name, the label is the entry's name "Tool",
// and the vst3 rule adds nothing once an app is found.
TEST_F(LocateCommands, ARecordWithoutPlacesFallsBackToTheCatalog) {
    record("tool", {{"app", {.files = {"/nowhere/x"}, .app_path = text(system("/Applications/Corvane/Gone.app"))}}});
    const fs::path bundle = make_folder(in_home("Applications/Tool.app"));
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable",
                         .components = {files("f", {map_rule("x", "vst3")}), installer("app", std::nullopt, {"~/Applications/Tool.app"})}};
    EXPECT_EQ(places_for_entry(entry), (Places{{"Tool", text(bundle), true}}));
}

// The titles folder is listed although it does not exist. The "bogus" location adds nothing.
// "a//b/" lands under the Blender 4.2 folder with its empty pieces dropped. The second component's
// identical titles folder is not repeated, and the two installer components add
// /Applications/Corvane and /Applications.
TEST_F(LocateCommands, WithoutRecordOrApplicationTheInstallFoldersArePlaces) {
    make_folder(in_home("Library/Application Support/Blender/4.2"));
    const AppEntry entry{
        .id = "tool", .name = "Tool", .kind = "installable",
        .components = {files("titles", {map_rule("T", "resolve_titles", "Corvane"), map_rule("L", "bogus"),
                                        map_rule("B", "blender_addons", "a//b/")}),
                       files("more", {map_rule("T2", "resolve_titles", "Corvane")}),
                       installer("app", std::nullopt), installer("own", "Corvane.app")}};
    const fs::path blender = in_home("Library/Application Support/Blender/4.2/scripts/addons/a/b");
    EXPECT_EQ(places_for_entry(entry),
              (Places{
                  {"Titles \u203A Corvane", text(fusion("Templates/Edit/Titles/Corvane")), false},
                  {"a \u203A b", text(blender), false},
                  {"Applications \u203A Corvane", text(system("/Applications/Corvane")), false},
                  {folder_label(system("/Applications")), text(system("/Applications")), false},
              }));
    // Blender not set up: its folders are simply not there.
    fs::remove_all(in_home("Library/Application Support/Blender"));
    // With the Blender folder removed, only the Blender place disappears, leaving titles,
    // /Applications/Corvane and /Applications.
    EXPECT_EQ(places_for_entry(entry).size(), 3u);
    // A subfolder that would leave its location is no place of the entry's, as it is no place
    // the install would write to; one that starts with "/" is joined piece by piece, as the
    // install joins it.
    const AppEntry escaping{.id = "tool", .name = "Tool", .kind = "installable",
                            .components = {files("titles", {map_rule("T", "resolve_titles", "../../Scripts"),
                                                            map_rule("L", "resolve_titles", "/etc")})}};
    // "../../Scripts" would leave the titles folder and is dropped, while "/etc" stays inside it
    // as its "etc" subfolder.
    EXPECT_EQ(places_for_entry(escaping),
              (std::vector<Place>{{"Titles \u203A etc", text(fusion("Templates/Edit/Titles/etc")), false}}));
    EXPECT_TRUE(places_for_entry({.id = "web", .name = "Web", .kind = "web"}).empty());
}

// Only paths that places_for_entry lists are accepted. A folder place is opened and an app place
// is revealed, so the bundle ends up in revealed, not opened.
TEST_F(LocateCommands, OpenPlaceActsOnlyOnTheEntrysOwnPlaces) {
    const fs::path bundle = make_folder(system("/Applications/Corvane/Tool.app"));
    const fs::path titles = fusion("Templates/Edit/Titles");
    make_file(titles / "t.setting");
    record("tool", {{"app", {.app_path = text(bundle)}}, {"titles", {.files = {text(titles / "t.setting")}}}});
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable"};

    ASSERT_TRUE(open_place(opener, entry, text(titles)));
    ASSERT_TRUE(open_place(opener, entry, text(bundle)));
    EXPECT_EQ(opener.opened, std::vector<std::string>{text(titles)});
    EXPECT_EQ(opener.revealed, std::vector<fs::path>{bundle});

    // Paths are matched as given, so a trailing slash already fails, as do a parent folder, the
    // root and an empty path.
    for (const std::string& path : {text(titles) + "/", text(fusion("Templates")), std::string("/"), std::string()}) {
        auto refused = open_place(opener, entry, path);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(error_text(refused.error()), "That folder isn't part of this app");
    }
}

// A place whose folder does not exist yet opens its nearest existing ancestor, here Templates.
// Once the folder is made, the same call opens the folder itself.
TEST_F(LocateCommands, OpenPlaceOpensTheNearestExistingParentOfAFolderNotMadeYet) {
    const AppEntry entry{.id = "pack", .name = "Pack", .kind = "installable",
                         .components = {files("t", {map_rule("T", "resolve_titles", "Corvane/Lower Thirds")})}};
    const fs::path place = fusion("Templates/Edit/Titles/Corvane/Lower Thirds");
    make_folder(fusion("Templates"));
    ASSERT_TRUE(open_place(opener, entry, text(place)));
    make_folder(place);
    ASSERT_TRUE(open_place(opener, entry, text(place)));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{text(fusion("Templates")), text(place)}));
}

TEST_F(LocateCommands, OpenPlaceWithoutAnyExistingFolderFails) {
    // Under a relative system root the brand folder's place has no parent that exists.
    const AppEntry entry{.id = "tool", .name = "Tool", .kind = "installable", .components = {installer("app", std::nullopt)}};
    // ScopedEnv sets CORVANE_SYSTEM_ROOT for this test only. With a relative root the brand
    // folder's path has no existing ancestor, yet it is still listed as a place.
    kit::ScopedEnv root("CORVANE_SYSTEM_ROOT", "relative-root");
    const Places places = places_for_entry(entry);
    ASSERT_EQ(places.size(), 1u);
    auto missing = open_place(opener, entry, places[0].path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "That folder doesn't exist on this computer");
}

TEST_F(LocateCommands, CommandsReadTheirArgumentsAndAnswerJson) {
    const fs::path bundle = make_folder(system("/Applications/Corvane/Tool.app"));
    const nlohmann::json entry = {{"id", "tool"}, {"name", "Tool"}, {"stage", "edit"}, {"kind", "installable"},
                                  {"components", {{{"id", "app"}, {"label", "App"}, {"type", "installer"},
                                                   {"assets", nlohmann::json::object()}, {"appName", "Tool.app"}}}}};
    // Builds a CommandCall carrying the fixture's app, so every command reaches the same recording
    // opener as the direct calls above.
    auto call = [&](std::string name, nlohmann::json args) {
        CommandCall c{.name = name, .args = std::move(args), .app = &app};
        return find_command(name)->body(c);
    };

    auto places = call("find_places", {{"entry", entry}});
    ASSERT_TRUE(places);
    // find_places answers a JSON array of objects with keys in the order label, path, reveal. The
    // other three commands answer the text "null" on success.
    EXPECT_EQ(places->text, nlohmann::json::array({nlohmann::ordered_json{{"label", "Tool"}, {"path", text(bundle)},
                                                                         {"reveal", true}}})
                                .dump());
    EXPECT_EQ(call("open_app", {{"entry", entry}})->text, "null");
    EXPECT_EQ(call("reveal_app", {{"entry", entry}})->text, "null");
    EXPECT_EQ(call("open_place", {{"entry", entry}, {"path", text(bundle)}})->text, "null");
    EXPECT_EQ(opener.opened, std::vector<std::string>{text(bundle)});
    // The bundle is revealed twice: once by reveal_app and once by open_place, because the bundle
    // is an app place. It is opened only once, by open_app.
    EXPECT_EQ(opener.revealed, (std::vector<fs::path>{bundle, bundle}));

    const struct {
        std::string command;
        nlohmann::json args;
        std::string failure;
    } refusals[] = {
        {"find_places", nlohmann::json::object(),
         "invalid args `entry` for command `find_places`: command find_places missing required key entry"},
        {"open_app", {{"entry", nullptr}},
         "invalid args `entry` for command `open_app`: invalid type: null, expected struct AppEntry"},
        {"reveal_app", {{"entry", {{"id", "x"}}}}, "invalid args `entry` for command `reveal_app`: missing field `name`"},
        {"open_place", {{"entry", entry}},
         "invalid args `path` for command `open_place`: command open_place missing required key path"},
        {"open_place", {{"entry", entry}, {"path", text(bundle) + "/"}}, "That folder isn't part of this app"},
    };
    // Argument problems come back prefixed with the argument and command names. A refusal from the
    // command itself, like the trailing-slash path, comes back as its own text with no prefix.
    for (const auto& r : refusals) {
        auto answer = call(r.command, r.args);
        ASSERT_FALSE(answer) << r.command;
        EXPECT_EQ(answer.error(), r.failure);
    }
}

}  // namespace
}  // namespace corvane
