// Component installs with a scripted runner: which files go where, in which order, and the
// exact command lines of hdiutil, ditto and osascript.
#include "install/install_component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "fixtures/fixtures.h"
#include "install/admin_script.h"
#include "install/content_root.h"
#include "install/install_app_from_folder.h"
#include "kit/simulated_mac.h"
#include "unit/mock_command_runner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::Item;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;
using kit::SimulatedMac;

// Builds one MapRule. Without a subdir the rule's folder is installed straight into the location
// named by `to`.
MapRule rule(std::string from, std::string to, std::optional<std::string> subdir = std::nullopt) {
    return {.from = std::move(from), .to = std::move(to), .subdir = std::move(subdir)};
}

// A "files" component whose rules say which archive folders go to which install locations. Its id
// "pack" names the unpack folder "unpacked-pack", and its label is the name used in the "didn't
// contain" message.
Component files_component(std::vector<MapRule> map) {
    return {.id = "pack", .label = "Title Pack", .type = "files", .map = std::move(map)};
}

// An "installer" component. When app_name is given it picks the app by its bundle name, and the id
// "app" names the work folders "unpacked-app" and "mnt-app".
Component installer_component(std::optional<std::string> app_name = std::nullopt) {
    return {.id = "app", .label = "Tool", .type = "installer", .app_name = std::move(app_name)};
}

// The native string of a path, the form in which recorded files and command arguments are
// compared.
std::string text(const fs::path& path) { return path.native(); }

// The names in `folder` in the order the file system lists them, which decides ties.
std::vector<std::string> listed(const fs::path& folder) {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, so tests that hinge on a tie compute the expected
    // winner from this list instead of naming it.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// A ditto of `from` to the hidden name beside `to`, where the change puts it before it takes
// `to`'s place.
MATCHER_P2(IsCopyBeside, from, to, "") {
    // The copy must be exactly ditto with two arguments, the first being `from`. The tail of the
    // target's name is not fixed by the test, so only its folder and the ".corvane-new-" prefix
    // are checked.
    if (arg.program != "/usr/bin/ditto" || arg.args.size() != 2 || arg.args[0] != fs::path(from).native()) return false;
    const fs::path beside(arg.args[1]);
    return beside.parent_path() == fs::path(to).parent_path() && beside.filename().native().starts_with(".corvane-new-");
}

// What ditto would do, for the copies pass 1 hands it.
Result<ProcessOutput> ditto(const ProcessRequest& request) {
    // Creates the target's parent folders first, because the hidden name sits beside a target
    // whose folder may not exist yet. copy_symlinks copies links as links instead of following
    // them.
    fs::create_directories(fs::path(request.args.at(1)).parent_path());
    fs::copy(request.args.at(0), request.args.at(1), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return ProcessOutput{};
}

// Matches any request to `program`, whatever its arguments, for checks that pin only the program.
auto program_is(std::string program) { return Field(&ProcessRequest::program, std::move(program)); }

// Each test gets a simulated Mac, a scratch folder holding the work and downloads folders, and a
// strict mock runner. Any command that an install runs without a matching EXPECT_CALL fails the
// test.
class ComponentInstall : public ::testing::Test {
protected:
    // The work folder must exist before the install, because several tests list it afterwards and
    // directory_iterator throws on a missing folder.
    void SetUp() override { fs::create_directories(work); }

    // Always writes to downloads/download.zip, so each loop case builds its archive at the same
    // path.
    fs::path zip(const std::vector<Item>& items) {
        std::vector<fixtures::ZipItem> entries;
        for (const Item& item : items) entries.push_back({.item = item});
        const fs::path archive = downloads / "download.zip";
        fixtures::write_zip(archive, entries);
        return archive;
    }

    // The install, committed as install_app commits it.
    Result<InstalledComponent> install(const Component& component, const fs::path& download) {
        // install_component is handed the changes, and commit runs only after it succeeds, so a
        // failed install commits nothing.
        FileChanges changes(runner, work);
        auto installed = install_component(component, download, work, changes);
        if (!installed) return installed;
        // A failed commit is returned as the install's error in place of the InstalledComponent.
        if (auto committed = changes.commit(); !committed) return fail(std::move(committed.error()));
        return installed;
    }

    // The test reads expected install locations from this object through fusion(), system() and
    // in_home().
    SimulatedMac mac;
    kit::TempFolder scratch;
    fs::path work = scratch / "work";
    fs::path downloads = scratch / "downloads";
    // With StrictMock, any run call that is not expected fails the test. This is how the tests
    // show that no copy or script was started.
    StrictMock<MockCommandRunner> runner;
};

// ---- what is not installed at all

TEST_F(ComponentInstall, RefusesWhatItCannotInstall) {
    // The type is matched exactly, so "Files" and "" are unknown. An installer download is judged
    // by its extension, shown in lower case ("Setup.EXE" gives ".exe"), and a name with no
    // extension is reported as ".".
    const struct {
        Component component;
        std::string download;
        std::string message;
    } cases[] = {
        {{.id = "x", .label = "X", .type = "Files"}, "a.zip", "Unknown component type \"Files\" in the catalog"},
        {{.id = "x", .label = "X", .type = ""}, "a.zip", "Unknown component type \"\" in the catalog"},
        {installer_component(), "Setup.EXE", "Don't know how to install a .exe file on Mac"},
        {installer_component(), "Tool.mpkg", "Don't know how to install a .mpkg file on Mac"},
        {installer_component(), "installer", "Don't know how to install a . file on Mac"},
    };
    // None of these downloads exists, so each message also shows that the type and the extension
    // are checked before the file is opened.
    for (const auto& c : cases) {
        const auto result = install(c.component, downloads / c.download);
        ASSERT_FALSE(result) << c.download;
        EXPECT_EQ(error_text(result.error()), c.message);
    }
    // No refusal created anything in the work folder.
    EXPECT_TRUE(fs::is_empty(work));
}

// ---- "files"

TEST_F(ComponentInstall, CopiesTheMappedFoldersFileByFileAndBundlesWhole) {
    // The archive mixes content with a .DS_Store file and a __MACOSX entry, and neither of those
    // is installed. "Pack" is a wrapper folder that the content-root search looks through.
    const fs::path archive = zip({
        {.path = "Pack/Titles/Lower Third.setting", .data = "lt"},
        {.path = "Pack/Titles/.DS_Store", .data = "junk"},
        {.path = "Pack/Titles/Sub/Deep.setting", .data = "deep"},
        {.path = "Pack/Plugins/Glow.VST3/Contents/x86_64-linux/Glow.so", .data = "so"},
        {.path = "Pack/Plugins/readme.txt", .data = "r"},
        {.path = "__MACOSX/Pack/._Titles", .data = "fork"},
    });
    const fs::path titles = mac.fusion("Templates/Edit/Titles");
    const fs::path vst3 = mac.system("/Library/Audio/Plug-Ins/VST3");
    // The .VST3 folder is the one bundle here and goes through ditto as a whole. The strict mock
    // allows only this call, so every other file is copied without the runner.
    EXPECT_CALL(runner, run(IsCopyBeside(work / "unpacked-pack/Pack/Plugins/Glow.VST3", vst3 / "Corvane/Glow.VST3")))
        .WillOnce(Invoke(ditto));
    // A leftover file inside the old bundle shows that the bundle is replaced, not merged into.
    fixtures::write_file(vst3 / "Corvane/Glow.VST3/stale", "old");

    // Titles go straight into the Fusion titles folder, and Plugins go into a "Corvane" subfolder
    // of the VST3 location.
    const auto result = install(files_component({rule("Titles", "resolve_titles"), rule("Plugins", "vst3", "Corvane")}),
                                archive);
    ASSERT_TRUE(result) << error_text(result.error());

    // Rule by rule; within a folder in the order the file system lists it.
    ASSERT_EQ(result->files.size(), 4u);
    // Order within each rule follows the listing and is left open. Only the grouping by rule,
    // Titles first, is fixed. A bundle is recorded as one entry, not as its inner files.
    EXPECT_THAT(std::vector(result->files.begin(), result->files.begin() + 2),
                ::testing::UnorderedElementsAre(text(titles / "Lower Third.setting"), text(titles / "Sub/Deep.setting")));
    EXPECT_THAT(std::vector(result->files.begin() + 2, result->files.end()),
                ::testing::UnorderedElementsAre(text(vst3 / "Corvane/Glow.VST3"), text(vst3 / "Corvane/readme.txt")));
    EXPECT_EQ(result->app_path, std::nullopt);

    // list_tree gives folders with a trailing slash, so "Sub/" appears as its own entry.
    EXPECT_EQ(fixtures::list_tree(titles), (std::vector<std::string>{"Lower Third.setting", "Sub/", "Sub/Deep.setting"}));
    EXPECT_EQ(fixtures::read_file(titles / "Sub/Deep.setting"), "deep");
    // The old bundle was removed before the copy: nothing stale survives inside it.
    EXPECT_EQ(fixtures::list_tree(vst3 / "Corvane"),
              (std::vector<std::string>{"Glow.VST3/", "Glow.VST3/Contents/", "Glow.VST3/Contents/x86_64-linux/",
                                        "Glow.VST3/Contents/x86_64-linux/Glow.so", "readme.txt"}));
}

TEST_F(ComponentInstall, FromDotInstallsTheWholeArchiveUnderSubfolders) {
    // With "." as `from`, the whole content root is installed, subfolders included.
    const fs::path archive = zip({{.path = "LUTs/Film.cube", .data = "c"}, {.path = "Read Me.txt", .data = "r"}});
    // The install folder is joined piece by piece: a leading "/" stays inside the location.
    const auto result = install(files_component({rule(".", "resolve_lut", "/Corvane//Film Pack/.")}), archive);
    ASSERT_TRUE(result) << error_text(result.error());
    // The subdir "/Corvane//Film Pack/." ends up as Corvane/Film Pack under the LUT location. The
    // leading slash, the doubled slash and the trailing "." add nothing.
    const fs::path lut = mac.system("/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT/Corvane/Film Pack");
    EXPECT_EQ(fixtures::list_tree(lut), (std::vector<std::string>{"LUTs/", "LUTs/Film.cube", "Read Me.txt"}));
    // Only files are recorded; the LUTs folder itself is not an entry.
    EXPECT_EQ(result->files.size(), 2u);
    EXPECT_THAT(result->files, ::testing::UnorderedElementsAre(text(lut / "LUTs/Film.cube"), text(lut / "Read Me.txt")));
}

// The registry records paths as UTF-8 text; a name that is not UTF-8 must be unpacked as the
// text recorded for it, or its uninstall would look for another file and leave this one behind.
TEST_F(ComponentInstall, ANameThatIsNotUtf8IsRecordedAsTheFileOnTheDisk) {
    // Written by hand because the entry needs its UTF-8 flag cleared, which zip() leaves at its
    // default.
    const fs::path archive = downloads / "dos.zip";
    fixtures::write_zip(archive, {{.item = {.path = "LUTs/Caf\x82.cube", .data = "c"}, .utf8_flag = false}});
    const auto result = install(files_component({rule("LUTs", "resolve_lut")}), archive);
    ASSERT_TRUE(result) << error_text(result.error());
    ASSERT_EQ(result->files.size(), 1u);
    // The recorded name is compared, and the file is then read back through that same recorded
    // path. Both must succeed, so the name on disk is the one the registry keeps.
    EXPECT_EQ(fs::path(result->files[0]).filename(), "Café.cube");
    EXPECT_EQ(fixtures::read_file(result->files[0]), "c");
}

// Only the version folders receive the add-on and "config" is skipped. The expected order is
// fixed, with 3.6 before 4.2.
TEST_F(ComponentInstall, EveryBlenderVersionGetsTheAddOn) {
    for (const char* version : {"4.2", "3.6", "config"})
        fs::create_directories(mac.in_home("Library/Application Support/Blender") / version);
    const fs::path archive = zip({{.path = "addon/corvane_tools/__init__.py", .data = "py"}});
    const auto result = install(files_component({rule("addon", "blender_addons")}), archive);
    ASSERT_TRUE(result) << error_text(result.error());
    const fs::path blender = mac.in_home("Library/Application Support/Blender");
    // Each version gets scripts/addons/<folder name> inside its own folder.
    EXPECT_THAT(result->files, ElementsAre(text(blender / "3.6/scripts/addons/corvane_tools/__init__.py"),
                                           text(blender / "4.2/scripts/addons/corvane_tools/__init__.py")));
    for (const auto& file : result->files) EXPECT_EQ(fixtures::read_file(file), "py");
}

TEST_F(ComponentInstall, NothingFoundNamesEveryExpectedFolder) {
    // "Titles" here is a file, not a folder, and "Other" matches no rule, so no rule finds its
    // folder.
    const fs::path archive = zip({{.path = "Titles", .data = "a file, not a folder"}, {.path = "Other/x", .data = "x"}});
    const struct {
        std::vector<MapRule> map;
        std::string message;
    } cases[] = {
        {{rule("Titles", "resolve_titles"), rule("Macros", "resolve_macros")},
         "Title Pack didn't contain any of the expected folders (Titles, Macros)"},
        {{}, "Title Pack didn't contain any of the expected folders ()"},
        // A rule that would reach outside the archive finds nothing there, also when a NUL byte
        // (where every system call stops reading) hides its "..".
        {{rule("../work", "resolve_titles"), rule("/etc", "resolve_titles")},
         "Title Pack didn't contain any of the expected folders (../work, /etc)"},
        {{rule(std::string("..\0", 3), "resolve_titles")},
         std::string("Title Pack didn't contain any of the expected folders (..") + '\0' + ")"},
    };
    // The message lists each rule's `from` in rule order; an empty map gives "()". The NUL byte
    // stays raw in this message, unlike the escaped form in the "Unsafe install folder" message
    // below.
    for (const auto& c : cases) {
        const auto result = install(files_component(c.map), archive);
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), c.message);
    }
    // fusion("") is the Fusion root, and its absence shows that nothing was created there.
    EXPECT_FALSE(fs::exists(mac.fusion("")));
}

TEST_F(ComponentInstall, FilesFailuresStopBeforeAnythingIsCopied) {
    const fs::path archive = zip({{.path = "Titles/a.setting", .data = "a"}, {.path = "Macros/m.setting", .data = "m"}});
    const struct {
        std::vector<MapRule> map;
        std::string message;
    } cases[] = {
        {{rule("Titles", "resolve_titles"), rule("Macros", "Resolve_Macros")},
         "Unknown install location \"Resolve_Macros\" in the catalog"},
        {{rule("Titles", "resolve_titles"), rule("Macros", "blender_addons")},
         "Blender isn't set up on this computer yet — open Blender once, then install again"},
        {{rule("Titles", "resolve_titles"), rule("Macros", "resolve_macros", "../../../../../../Library")},
         "Unsafe install folder \"../../../../../../Library\" in the catalog"},
        {{rule("Titles", "resolve_titles"), rule("Macros", "ofx_plugins", std::string("..\0/..\0/..\0/X", 13))},
         "Unsafe install folder \"..\\u0000/..\\u0000/..\\u0000/X\" in the catalog"},
    };
    for (const auto& c : cases) {
        const auto result = install(files_component(c.map), archive);
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), c.message);
        EXPECT_FALSE(fs::exists(mac.fusion(""))) << c.message;
    }

    // A missing download reports the system's error text, and a file that is not a zip gets its
    // own message.
    const auto broken = install(files_component({rule("Titles", "resolve_titles")}), downloads / "missing.zip");
    ASSERT_FALSE(broken);
    EXPECT_THAT(error_text(broken.error()), HasSubstr("No such file or directory"));
    fixtures::write_file(downloads / "not.zip", "not a zip");
    const auto garbage = install(files_component({rule("Titles", "resolve_titles")}), downloads / "not.zip");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message(), "The download isn't a valid .zip");
}

TEST_F(ComponentInstall, AnUnreadableFolderEndsTheInstall) {
    // Root ignores the folder's mode, so the read would succeed and the failure would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    // The archive itself takes every right away from one folder.
    const fs::path archive = zip({{.path = "Titles/Open.setting", .data = "o"},
                                  {.path = "Titles/Locked", .kind = Item::folder, .mode = 0},
                                  {.path = "Titles/Locked/a.setting", .data = "a"}});
    // The folder with mode 0 cannot be listed, so "Permission denied" ends the install before
    // anything reaches the Fusion root.
    const auto result = install(files_component({rule("Titles", "resolve_titles")}), archive);
    ASSERT_FALSE(result);
    EXPECT_THAT(error_text(result.error()), HasSubstr("Permission denied"));
    EXPECT_FALSE(fs::exists(mac.fusion("")));
}

// An app as deep as Tool/a/b/Deep.app is not found. An entry whose path climbs out with ".." makes
// unpacking fail.
TEST_F(ComponentInstall, AZipWithoutAnAppOrThatWillNotUnpackIsRefused) {
    const struct {
        std::vector<Item> items;
        std::string message;
    } cases[] = {
        {{{.path = "Tool/Read Me.txt", .data = "r"}, {.path = "Tool/a/b/Deep.app/Contents/x", .data = "x"}},
         "Couldn't find an app or installer inside the download"},
        {{{.path = "../Tool.app/Contents/x", .data = "x"}}, "Couldn't unpack the .zip"},
    };
    for (const auto& c : cases) {
        // Removes the previous case's unpack folder, which a failure after unpacking leaves
        // behind, so the final check sees only what the ".." case left.
        fs::remove_all(work / "unpacked-app");
        const auto result = install(installer_component(), zip(c.items));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
    }
    // The refused archive left nothing behind.
    EXPECT_TRUE(listed(work).empty());
}

TEST_F(ComponentInstall, AZippedAppWithADamagedFileIsNotInstalled) {
    std::vector<fixtures::ZipItem> entries;
    for (const Item& item : fixtures::app_bundle("Tool.app", "1.0")) entries.push_back({.item = item});
    auto bytes = fixtures::zip_bytes(entries);
    // Writes the same wrong checksum into both the local and the central record of the last entry.
    // The two records still agree with each other, so the damage shows only when that entry's data
    // is checked.
    const auto record = fixtures::zip_records(bytes).back();
    fixtures::put_u32_at(bytes, record.local + fixtures::kLocalCrc, 7);
    fixtures::put_u32_at(bytes, record.central + fixtures::kCentralCrc, 7);
    fixtures::write_file(downloads / "Tool.zip", bytes);
    // No copy is run (the runner is strict), and no half-unpacked bundle waits in the work folder.
    const auto result = install(installer_component("Tool.app"), downloads / "Tool.zip");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Couldn't unpack the .zip");
    // error_text carries the damaged entry's name, while message() alone is the general text.
    EXPECT_THAT(error_text(result.error()), HasSubstr(record.name));
    EXPECT_TRUE(listed(work).empty());
}

// The slashes in the id become "_", so the unpack folder stays a direct child of work. The archive
// is still unpacked there, even though the install then fails for lack of an app.
TEST_F(ComponentInstall, WorkFoldersStayInsideTheWorkFolder) {
    Component component = installer_component();
    component.id = "../../escape";
    const auto result = install(component, zip({{.path = "Read Me.txt", .data = "r"}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(listed(work), std::vector<std::string>{"unpacked-.._.._escape"});
    EXPECT_TRUE(fs::exists(work / "unpacked-.._.._escape/Read Me.txt"));
}

// ---- the content root

class ContentRoot : public ::testing::Test {
protected:
    // Creates the folder tree under the unpacked root and returns its path.
    fs::path folder(const std::string& relative) { return SimulatedMac::make_folder(unpacked / relative); }

    kit::TempFolder scratch;
    fs::path unpacked = scratch / "unpacked";
    // With two rules, a folder holding either Titles or LUTs is a candidate root.
    std::vector<MapRule> map = {rule("Titles", "resolve_titles"), rule("LUTs", "resolve_lut")};
};

// A candidate at the top level beats any wrapper. Among wrappers the shallower one wins, so "Pack"
// at depth 1 beats "deep/er" at depth 2. A "." rule makes the top level the root at once.
TEST_F(ContentRoot, TopLevelWinsThenTheShallowestWrapper) {
    folder("deep/er/Titles");
    folder("Pack/LUTs");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked / "Pack");
    folder("LUTs");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked);
    EXPECT_EQ(find_content_root(unpacked, {rule(".", "resolve_lut")}), unpacked);
}

// A candidate four folders down (a/b/c/d) is found, but one five down is not, even with both rule
// folders present. Once "a" is removed no candidate remains, and the unpacked folder itself is
// returned.
TEST_F(ContentRoot, LooksFourFoldersDeepAndNoFurther) {
    folder("a/b/c/d/Titles");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked / "a/b/c/d");
    folder("1/2/3/4/5/LUTs");
    folder("1/2/3/4/5/Titles");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked / "a/b/c/d");
    fs::remove_all(unpacked / "a");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked);
}

// Neither __MACOSX nor __MACOSX_old is ever chosen as the root, but a differently named folder
// inside __MACOSX still qualifies.
TEST_F(ContentRoot, ResourceForkFoldersAreNeverChosen) {
    folder("__MACOSX/Titles");
    folder("__MACOSX_old/Titles");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked);
    folder("__MACOSX/Pack/Titles");  // inside one, a folder of another name counts
    EXPECT_EQ(find_content_root(unpacked, map), unpacked / "__MACOSX/Pack");
}

// Three candidates sit at the same depth, so the expected root is taken from the listing, whose
// order depends on the file system.
TEST_F(ContentRoot, AmongEqualsTheFirstListedWins) {
    folder("One/Titles");
    folder("Two/LUTs");
    folder("Three/Titles");
    EXPECT_EQ(find_content_root(unpacked, map), unpacked / listed(unpacked).front());
}

// A link to a folder is not entered while searching. A rule folder that is itself a link still
// satisfies the rule, which makes "Real" the root.
TEST_F(ContentRoot, LinksAreNotWalkedButRuleFoldersMayBeLinks) {
    folder("elsewhere/Pack/Titles");
    fs::create_directory_symlink(unpacked / "elsewhere/Pack", unpacked / "link");
    fs::create_directories(unpacked / "Real");
    fs::create_directory_symlink(unpacked / "elsewhere/Pack/Titles", unpacked / "Real/Titles");
    // "link" itself holds Titles but is a link, not a folder; "elsewhere/Pack" is deeper than "Real".
    EXPECT_EQ(find_content_root(unpacked, map), unpacked / "Real");
}

// ---- "installer": disk images

class DiskImageInstall : public ComponentInstall {
protected:
    // The mount point is named after the component id. The image's upper-case ".DMG" shows that
    // the extension is matched regardless of case.
    fs::path mount = work / "mnt-app";
    fs::path image = downloads / "Tool-1.0.DMG";

    // The image must be attached read-only, without browsing or auto-opening, at exactly this
    // mount point.
    std::vector<std::string> attach_args() const {
        return {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", text(mount), text(image)};
    }
    // The detach is forced. It is set to fail here to show that its result is ignored.
    void expect_detach() {
        EXPECT_CALL(runner, run(IsRequest("/usr/bin/hdiutil", std::vector<std::string>{"detach", text(mount), "-force"}, false)))
            .WillOnce(Return(exited(1, "hdiutil: detach failed")));
    }
};

TEST_F(DiskImageInstall, AttachesInstallsTheAppAndDetaches) {
    // InSequence fixes the order: attach, then copy, then detach.
    InSequence in_order;
    // The mount folder must already exist when hdiutil runs. The action fills it as a mounted
    // image would, including an Applications link that the strict mock would catch if it were
    // copied.
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/hdiutil", attach_args(), true))).WillOnce(Invoke([&](const ProcessRequest&) {
        EXPECT_TRUE(fs::is_directory(mount));
        fixtures::write_file(mount / "Tool.app/Contents/Info.plist", "plist");
        fs::create_directory_symlink("/Applications", mount / "Applications");
        return ProcessOutput{};
    }));
    // An app from an image is installed into the Corvane folder under /Applications.
    const fs::path target = mac.system("/Applications/Corvane/Tool.app");
    EXPECT_CALL(runner, run(IsCopyBeside(mount / "Tool.app", target))).WillOnce(Invoke(ditto));
    expect_detach();  // its failure goes unreported

    const auto result = install(installer_component("Tool.app"), image);
    ASSERT_TRUE(result) << error_text(result.error());
    // An installer records no files, only its app path.
    EXPECT_EQ(*result, (InstalledComponent{.files = {}, .app_path = text(target)}));
    EXPECT_EQ(fixtures::read_file(target / "Contents/Info.plist"), "plist");
}

// A failed attach has its output trimmed and prefixed. The strict mock allows one call, so no
// detach follows.
TEST_F(DiskImageInstall, AnImageThatDoesNotAttachIsNotDetached) {
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/hdiutil", attach_args(), true)))
        .WillOnce(Return(exited(1, "  hdiutil: attach failed - image not recognized\n")));
    const auto result = install(installer_component(), image);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "Couldn't open the disk image: hdiutil: attach failed - image not recognized");

    // When hdiutil cannot be started at all, the runner's error is returned unchanged.
    EXPECT_CALL(runner, run(program_is("/usr/bin/hdiutil"))).WillOnce(Return(fail("No such file or directory (os error 2)")));
    const auto unstarted = install(installer_component(), image);
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(error_text(unstarted.error()), "No such file or directory (os error 2)");
}

// The image holds only a text file and an app three folders down, so nothing is found. The detach
// is still expected after the attach, in order.
TEST_F(DiskImageInstall, AnEmptyImageFailsAndIsStillDetached) {
    InSequence in_order;
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/hdiutil", attach_args(), true))).WillOnce(Invoke([&](const ProcessRequest&) {
        fixtures::write_file(mount / "Read Me.txt", "nothing to install");
        fixtures::write_file(mount / "Extras/Deeper/Hidden.app/Contents/Info.plist", "three levels down");
        return ProcessOutput{};
    }));
    expect_detach();
    const auto result = install(installer_component(), image);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "Couldn't find an app or installer inside the download");
}

// A file in the mount folder's place makes creating that folder fail before hdiutil is run, and
// the system's error is returned.
TEST_F(DiskImageInstall, AMountPointThatCannotBeMadeIsTheSystemsError) {
    fixtures::write_file(work / "mnt-app", "a file in the way");
    const auto result = install(installer_component(), image);
    ASSERT_FALSE(result);
    EXPECT_THAT(error_text(result.error()), HasSubstr("(os error"));
}

// ---- "installer": the app inside a folder

class AppFromFolder : public ComponentInstall {
protected:
    // source is the folder the app is taken from, and brand is the Corvane folder under
    // /Applications. launcher is an executable inside a Corvane.app bundle.
    fs::path source = scratch / "source";
    fs::path brand = mac.system("/Applications/Corvane");
    fs::path launcher = mac.system("/Applications/Corvane.app/Contents/MacOS/Corvane");

    // Commits in the same way as install(), but starts from a ready folder instead of a download.
    Result<InstalledComponent> install_from(const Component& component, std::optional<fs::path> executable) {
        FileChanges changes(runner, work);
        auto installed = install_app_from_folder(source, component, executable, changes, FolderLife::outlasts_install);
        if (!installed) return installed;
        if (auto committed = changes.commit(); !committed) return fail(std::move(committed.error()));
        return installed;
    }
    void expect_copy(const fs::path& from, const fs::path& to) {
        EXPECT_CALL(runner, run(IsCopyBeside(from, to))).WillOnce(Invoke(ditto));
    }
    // The exact osascript JavaScript that gives the brand folder the icon of Corvane.app.
    std::string icon_script() const {
        return "ObjC.import('AppKit'); var ws = $.NSWorkspace.sharedWorkspace; ws.setIconForFileOptions(ws.iconForFile(\"" +
               text(mac.system("/Applications/Corvane.app")) + "\"), \"" + text(brand) + "\", 0)";
    }
};

// A named app is found one folder down. With no name, or with "second.app", which matches nothing
// case-sensitively, the first app in listing order is used.
TEST_F(AppFromFolder, TheNamedAppWinsElseTheFirstListed) {
    fixtures::write_file(source / "First.app/Contents/Info.plist", "1");
    fixtures::write_file(source / "Apps/Second.app/Contents/Info.plist", "2");
    expect_copy(source / "Apps/Second.app", brand / "Second.app");
    auto result = install_from(installer_component("Second.app"), std::nullopt);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(result->app_path, text(brand / "Second.app"));

    // No name, or one that matches nothing (names match case-sensitively): the first listed.
    const bool first_listed_first = listed(source).front() == "First.app";
    // Which app comes first depends on the listing, so the expected one is read from it.
    const fs::path first = first_listed_first ? source / "First.app" : source / "Apps/Second.app";
    for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("second.app")}) {
        expect_copy(first, brand / first.filename());
        result = install_from(installer_component(name), std::nullopt);
        ASSERT_TRUE(result) << error_text(result.error());
        EXPECT_EQ(result->app_path, text(brand / first.filename()));
    }
}

// The new copy replaces the old one in the brand folder, leaving no stale file, and an app of the
// same name directly in /Applications is removed.
TEST_F(AppFromFolder, ReplacesTheInstalledCopyAndRemovesAnOlderOneInApplications) {
    fixtures::write_file(source / "Tool.app/Contents/new", "new");
    fixtures::write_file(brand / "Tool.app/Contents/stale", "old");
    fixtures::write_file(mac.system("/Applications/Tool.app/Contents/older"), "older");
    expect_copy(source / "Tool.app", brand / "Tool.app");
    const auto result = install_from(installer_component("Tool.app"), std::nullopt);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(fixtures::list_tree(brand / "Tool.app"), (std::vector<std::string>{"Contents/", "Contents/new"}));
    EXPECT_FALSE(fs::exists(mac.system("/Applications/Tool.app")));
}

// Corvane.app itself goes to /Applications/Corvane.app, not into the brand folder, and no icon
// script runs even though the launcher is inside a bundle.
TEST_F(AppFromFolder, TheLauncherItselfGoesStraightIntoApplicationsWithoutIcon) {
    fixtures::write_file(source / "Corvane.app/Contents/Info.plist", "new");
    fs::create_directories(brand);
    const fs::path target = mac.system("/Applications/Corvane.app");
    expect_copy(source / "Corvane.app", target);
    const auto result = install_from(installer_component("Corvane.app"), launcher);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(result->app_path, text(target));
}

TEST_F(AppFromFolder, TheBrandFolderGetsTheLaunchersIconOnce) {
    fixtures::write_file(source / "Tool.app/Contents/Info.plist", "p");
    {
        // The icon script runs after the copy, and its failed exit does not fail the install.
        InSequence in_order;
        expect_copy(source / "Tool.app", brand / "Tool.app");
        EXPECT_CALL(runner, run(IsRequest("/usr/bin/osascript", std::vector<std::string>{"-l", "JavaScript", "-e", icon_script()}, false)))
            .WillOnce(Return(exited(1, "no AppKit here")));  // its outcome never matters
    }
    ASSERT_TRUE(install_from(installer_component(), launcher));

    // Finder's marker of a custom icon is there now: no second script.
    fixtures::write_file(brand / "Icon\r", "");
    expect_copy(source / "Tool.app", brand / "Tool.app");
    ASSERT_TRUE(install_from(installer_component(), launcher));

    // A launcher outside a bundle (or unknown) has no icon to give.
    fs::remove(brand / "Icon\r");
    // No launcher, a launcher outside any .app bundle, and a bare relative name each give no
    // script, which the strict mock enforces.
    for (const auto& executable : {std::optional<fs::path>(), std::optional<fs::path>("/usr/bin/corvane"),
                                   std::optional<fs::path>("Corvane")}) {
        expect_copy(source / "Tool.app", brand / "Tool.app");
        ASSERT_TRUE(install_from(installer_component(), executable));
    }
}

// A .pkg is used because no real app exists. "Linked.app" is a link, not a bundle, so it does not
// count as an app.
TEST_F(AppFromFolder, APackageRunsWhenThereIsNoApp) {
    fixtures::write_file(source / "Tool Installer.pkg", "xar!");
    fs::create_directory_symlink(mac.system("/Applications"), source / "Linked.app");
    // The mock reads the admin script that osascript is given and checks that it runs installer on
    // the package with target "/" and keeps its marker beside the script. It then creates the app
    // as the package would.
    EXPECT_CALL(runner, run(program_is("/usr/bin/osascript"))).WillOnce(Invoke([&](const ProcessRequest& request) {
        const fs::path script = admin_script_path_of(request.args.at(1));
        const AdminWork run_installer = {
            .runs = {FileOp::Run{mac.system("/usr/sbin/installer"),
                                 {"-pkg", text(source / "Tool Installer.pkg"), "-target", "/"}}},
            .marker = script.parent_path() / "uncommitted"};
        EXPECT_EQ(fixtures::read_file(script), admin_script(run_installer));
        fixtures::write_file(brand / "Tool.app/Contents/Info.plist", "installed by the package");
        return ProcessOutput{};
    }));
    auto result = install_from(installer_component("Tool.app"), std::nullopt);
    ASSERT_TRUE(result) << error_text(result.error());
    // The app path is brand/app_name, found after the package has run.
    EXPECT_EQ(*result, (InstalledComponent{.files = {}, .app_path = text(brand / "Tool.app")}));

    // When the user closes the password prompt, the -128 cancellation from osascript becomes a
    // plain message.
    EXPECT_CALL(runner, run(program_is("/usr/bin/osascript"))).WillOnce(Return(exited(1, "execution error: User canceled. (-128)")));
    result = install_from(installer_component("Other.app"), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "Install cancelled — the admin password prompt was closed");
}

}  // namespace
}  // namespace corvane
