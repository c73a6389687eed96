// Updates and removals through corvane-invoke, as the page calls them, where they meet what a
// hostile pack or a full disk puts in their way: links that a pack installed, two rules of one
// install, a folder the user's pass cannot change (the administrator script), a refused
// password prompt and a file system with no room left. The user's pass runs with a normal
// user's rights where the test runs as root (see kit/normal_user.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "kit/invoke.h"
#include "kit/normal_user.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::Item;
using fixtures::read_file;
using fixtures::write_file;

// The entry has one "files" component whose assets match any .zip name regardless of case; map
// carries the from/to/subdir rules under test. The id also names the repo as acme/<id>, which
// publish calls must match.
nlohmann::json pack_entry(const nlohmann::json& map, const std::string& id = "pack") {
    return {{"id", id},
            {"name", "Pack"},
            {"stage", "post"},
            {"kind", "installable"},
            {"repo", "acme/" + id},
            {"components",
             {{{"id", "files"}, {"label", "Pack files"}, {"type", "files"}, {"assets", {{"any", "(?i)\\.zip$"}}},
               {"map", map}}}}};
}

// Each Item becomes a ZipItem with its other fields left at their defaults, and the archive bytes
// are returned.
std::string zip_of(const std::vector<Item>& items) {
    std::vector<fixtures::ZipItem> entries;
    for (const Item& item : items) entries.push_back({.item = item});
    return fixtures::zip_bytes(entries);
}

class InvokePackChanges : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::install_standins(root());
        kit::sign_in(data_folder(), server.base_url());
        fs::permissions(tmp.path(), fs::perms(0755));
    }

    // The user's pass as a normal user: their home is theirs, the system root is root's.
    void act_as_user() {
        // When acting as a user is impossible, the test is marked skipped and the helper returns
        // before as_user is set, so later invokes run without setpriv.
        if (!kit::can_act_as_normal_user()) GTEST_SKIP() << "only a process that root started can act as a user";
        as_user = true;
        // Only home is handed to the normal user. The system root stays root's, so writes there
        // must go through the administrator script.
        kit::give_to_normal_user({home()});
    }

    // The repo gets one release with one asset named pack.zip, and the entry's "(?i)\.zip$"
    // pattern picks that asset.
    void publish(const std::string& repo, const std::string& tag, const std::string& zip) {
        server.set_releases(repo, {{.tag = tag, .assets = {{.name = "pack.zip", .content = zip}}}});
    }

    fs::path home() const { return tmp.path() / "home"; }
    fs::path root() const { return tmp.path() / "root"; }
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }
    fs::path lut() const { return root() / "Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT"; }
    fs::path templates() const {
        return home() / "Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Templates";
    }
    // Parsing has exceptions off, so a missing or broken installed.json gives a discarded value
    // instead of throwing.
    nlohmann::json installed_json() const {
        std::ifstream in(data_folder() / "installed.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    // Every call sets CORVANE_SYSTEM_ROOT and TMPDIR, replacing any caller value under those keys.
    // The work folder is 01777, world-writable with the sticky bit, so both root and the normal
    // user can create temporary files in it.
    kit::Invocation invoke(const std::string& command, const nlohmann::json& entry,
                           std::map<std::string, std::optional<std::string>> env = {}) {
        env["CORVANE_SYSTEM_ROOT"] = root().native();
        env["TMPDIR"] = (tmp.path() / "work").native();
        fs::create_directories(tmp.path() / "work");
        fs::permissions(tmp.path() / "work", fs::perms(01777));
        ChildRequest request = kit::invoke_request(home(), command, nlohmann::json{{"entry", entry}}.dump(), env);
        // The program is moved in front of its own arguments, then the three options go before it,
        // giving setpriv --euid=… --egid=… --clear-groups <program> <args>. Only the effective IDs
        // change.
        if (as_user) {
            request.args.insert(request.args.begin(), request.program.native());
            request.args.insert(request.args.begin(),
                                {"--euid=" + std::to_string(kit::kNormalUser), "--egid=" + std::to_string(kit::kNormalGroup),
                                 "--clear-groups"});
            request.program = "/usr/bin/setpriv";
        }
        return kit::finish_invocation(ChildProcess::start(request), 240);
    }
    // A failing check is recorded without stopping the test, and the parsed answer, possibly a
    // discarded value, is returned.
    nlohmann::json status_of(const nlohmann::json& entry) {
        const auto checked = invoke("check_app", entry);
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        return nlohmann::json::parse(checked.out, nullptr, false);
    }

    kit::TempFolder tmp;
    kit::TestServer server;
    bool as_user = false;
};

// ---- links a pack installed

TEST_F(InvokePackChanges, ALinkThatWouldLeadOutOfItsFolderOnceInstalledIsRefused) {
    // Inside the archive the link stays inside; installed at LUT/Looks/evil it would name
    // <root>/Library.
    const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Looks"}}});
    // The link is a/b/c/d/LUT/evil with five ".." steps, so inside the archive it climbs only to
    // the archive's top. The check must use the place where the link would land, not the archive
    // layout.
    publish("acme/pack", "v1.0.0",
            zip_of({{.path = "a/b/c/d/LUT/Warm.cube", .data = "warm"},
                    {.path = "a/b/c/d/LUT/evil", .kind = Item::symlink, .data = "../../../../.."}}));

    const auto installed = invoke("install_app", entry);
    EXPECT_EQ(installed.status, 1);
    // The whole install is refused before anything lands: there is neither a Looks folder nor an
    // installed.json.
    EXPECT_EQ(installed.out, R"("Pack files holds a link that leads outside its folder: evil -> ../../../../..")");
    EXPECT_FALSE(fs::exists(lut() / "Looks"));
    EXPECT_FALSE(fs::exists(data_folder() / "installed.json"));
}

// A link an earlier version left (or an older launcher let through) is never written through:
// the next version's folder of the same name is refused, for the user's pass and the script.
TEST_F(InvokePackChanges, AnUpdateNeverWritesThroughALinkTheLastVersionLeft) {
    // Both passes run in one test. Each pass starts by clearing root/Library, and act_as_user in
    // the second pass turns on setpriv for every later invoke.
    for (const bool user : {false, true}) {
        SCOPED_TRACE(user ? "as a user, through the administrator script" : "as the user's pass alone");
        if (user) act_as_user();
        fs::remove_all(root() / "Library");
        const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Looks"}}});
        fs::create_directories(lut() / "Looks");
        fs::create_directory_symlink("../../../../..", lut() / "Looks/evil");
        // The user cannot even look into it: only the script sees the link.
        if (user) fs::permissions(lut() / "Looks", fs::perms::owner_all);
        // This proves the planted link really resolves: Looks/evil/Application Support is
        // root/Library/Application Support.
        ASSERT_TRUE(fs::is_directory(lut() / "Looks/evil/Application Support"));
        // The version 1 record lists the link itself as a file that version installed, so the
        // update treats it as its own.
        const nlohmann::json v1 = {{"apps", {{"pack", {{"version", "1.0.0"},
                                                       {"components", {{"files", {{"files", {(lut() / "Looks/evil").native()}}}}}}}}}}};
        std::ofstream(data_folder() / "installed.json") << v1.dump();
        // Through the link, version 2's plist would land in root/Library/LaunchDaemons.
        publish("acme/pack", "v2.0.0",
                zip_of({{.path = "LUT/Warm.cube", .data = "warm"},
                        {.path = "LUT/evil/LaunchDaemons/com.example.evil.plist", .data = "<plist/>"}}));

        const auto updated = invoke("install_app", entry);
        EXPECT_EQ(updated.status, 1);
        // The refusal comes back wrapped differently: the administrator script reports "Admin
        // install step failed:", while the user's own pass reports "Refusing to install".
        EXPECT_THAT(updated.out, ::testing::StartsWith(user ? "\"Admin install step failed: " : "\"Refusing to install "));
        EXPECT_THAT(updated.out, ::testing::HasSubstr((lut() / "Looks/evil").native() + " is a symbolic link"));
        EXPECT_FALSE(fs::exists(root() / "Library/LaunchDaemons"));
        // Not even the harmless Warm.cube is written, because the refusal comes before any file of
        // version 2 goes in.
        EXPECT_FALSE(fs::exists(lut() / "Looks/Warm.cube"));
        // The record keeps version 1.0.0 and the old file list, and it is not marked
        // needsReinstall.
        const auto record = installed_json()["apps"]["pack"];
        EXPECT_EQ(record["version"], "1.0.0");
        EXPECT_EQ(record["components"]["files"]["files"], v1["apps"]["pack"]["components"]["files"]["files"]);
        EXPECT_FALSE(record.contains("needsReinstall")) << "the record of what is there stays";
    }
}

TEST_F(InvokePackChanges, TwoRulesOfOneInstallCannotWriteThroughEachOther) {
    // The first rule's link stays inside its folder; the second rule's folder of the same name
    // would go through it.
    const nlohmann::json entry = pack_entry({{{"from", "A"}, {"to", "resolve_lut"}, {"subdir", "Pack"}},
                                             {{"from", "B"}, {"to", "resolve_lut"}, {"subdir", "Pack"}}});
    // Rule A installs Pack/x as a link to sub, and rule B then wants Pack/x/b.cube, which would go
    // through that link into Pack/sub. The empty tree shows that nothing from either rule remains.
    publish("acme/pack", "v1.0.0",
            zip_of({{.path = "A/sub/a.cube", .data = "a"},
                    {.path = "A/x", .kind = Item::symlink, .data = "sub"},
                    {.path = "B/x/b.cube", .data = "b"}}));

    const auto installed = invoke("install_app", entry);
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.out, "\"Refusing to install " + (lut() / "Pack/x/b.cube").native() +
                                 ": the same install puts a file or link at " + (lut() / "Pack/x").native() + "\"");
    EXPECT_EQ(fixtures::list_tree(lut()), std::vector<std::string>{});
}

TEST_F(InvokePackChanges, ALinkInsideAnAppBundleLeadsNoPackOutOfItsFolder) {
    // A disk image may carry any link; this app's points at the system's Library.
    std::vector<Item> image = fixtures::app_bundle("Tool.app", "1.0");
    // The link is absolute and points outside the test's system root. The app install keeps it, as
    // the assert below shows.
    image.push_back({.path = "Tool.app/Contents/PlugIns", .kind = Item::symlink, .data = "/Library"});
    fixtures::write_disk_image(tmp.path() / "Tool.dmg", image);
    const nlohmann::json app = {{"id", "tool"}, {"name", "Tool"}, {"stage", "post"}, {"kind", "installable"},
                                {"repo", "acme/tool"},
                                {"components", {{{"id", "app"}, {"label", "Tool"}, {"type", "installer"},
                                                 {"appName", "Tool.app"}, {"assets", {{"any", "(?i)\\.dmg$"}}}}}}};
    server.set_releases("acme/tool", {{.tag = "v1.0", .assets = {{.name = "Tool.dmg", .content = read_file(tmp.path() / "Tool.dmg")}}}});
    const auto app_installed = invoke("install_app", app);
    ASSERT_EQ(app_installed.status, 0) << app_installed.out << app_installed.err;
    ASSERT_TRUE(fs::is_symlink(root() / "Applications/Corvane/Tool.app/Contents/PlugIns"));

    // The "applications" target is root/Applications/Corvane, so this subdir is the bundle's
    // PlugIns link, and the pack is refused because that folder is a symbolic link.
    const nlohmann::json entry = pack_entry({{{"from", "P"}, {"to", "applications"}, {"subdir", "Tool.app/Contents/PlugIns"}}});
    publish("acme/pack", "v1.0.0", zip_of({{.path = "P/LaunchDaemons/evil.plist", .data = "<plist/>"}}));
    const auto installed = invoke("install_app", entry);
    EXPECT_EQ(installed.status, 1);
    EXPECT_THAT(installed.out, ::testing::HasSubstr("Tool.app/Contents/PlugIns is a symbolic link"));
    EXPECT_FALSE(fs::exists(root() / "Library/LaunchDaemons"));
}

// ---- removals

TEST_F(InvokePackChanges, UninstallRemovesOnlyWhatLiesInsideTheInstallFolders) {
    const fs::path documents = home() / "Documents";
    write_file(documents / "film.txt", "the user's");
    write_file(tmp.path() / "elsewhere/keep.txt", "kept");
    write_file(lut() / "Pack/a.cube", "a");
    const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Pack"}}});
    // The record lists the user's Documents, one real pack file, an outside folder, and a path
    // whose seven ".." steps climb from LUT/Pack up to the temporary folder, naming the same
    // elsewhere folder. It also lists LUT itself, the parent of the install folder LUT/Pack.
    const nlohmann::json planted = {
        {"apps",
         {{"pack",
           {{"version", "1.0.0"},
            {"components",
             {{"files",
               {{"files", {documents.native(), (lut() / "Pack/a.cube").native(), (tmp.path() / "elsewhere").native(),
                           (lut() / "Pack/../../../../../../../elsewhere").native(), lut().native()}}}}}}}}}}};
    std::ofstream(data_folder() / "installed.json") << planted.dump();

    const auto removed = invoke("uninstall_app", entry);
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    // Every path outside LUT/Pack is left alone and named in the message, in record order and
    // separated by spaces; only a.cube is left out because it was removed.
    EXPECT_EQ(removed.out, "\"Pack removed. Left alone, as they lie outside its install folders: " + documents.native() +
                               " " + (tmp.path() / "elsewhere").native() + " " +
                               (lut() / "Pack/../../../../../../../elsewhere").native() + " " + lut().native() + "\"");
    EXPECT_EQ(read_file(documents / "film.txt"), "the user's");
    EXPECT_EQ(read_file(tmp.path() / "elsewhere/keep.txt"), "kept");
    // LUT stays even though the record lists it. Pack, once emptied, is removed.
    EXPECT_TRUE(fs::is_directory(lut()));
    EXPECT_FALSE(fs::exists(lut() / "Pack"));
}

// The pack's files lie in a system folder: the user's pass cannot remove them, and the
// administrator script removes them and the folders they leave empty, so the tool is gone.
TEST_F(InvokePackChanges, RemoveThroughTheAdministratorScriptLeavesNothingInstalled) {
    act_as_user();
    // The install folder lies under the root-owned system root, so both the install and the
    // removal go through the administrator script.
    const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Corvane/Emulsion"}}});
    publish("acme/pack", "v1.0.0",
            zip_of({{.path = "LUT/Warm.cube", .data = "w"}, {.path = "LUT/Film/Cold.cube", .data = "c"}}));

    const auto installed = invoke("install_app", entry);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ASSERT_EQ(read_file(lut() / "Corvane/Emulsion/Film/Cold.cube"), "c");
    ASSERT_EQ(status_of(entry)["installedVersion"], "1.0.0");

    const auto removed = invoke("uninstall_app", entry);
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_EQ(removed.out, R"("Pack removed")");
    // An empty tree means the Corvane and Emulsion folders, left empty, went with the files.
    EXPECT_EQ(fixtures::list_tree(lut()), std::vector<std::string>{});
    EXPECT_EQ(status_of(entry)["installed"], false);
    // With the record gone, a second removal is refused with status 1.
    const auto again = invoke("uninstall_app", entry);
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.out, ::testing::HasSubstr("was installed outside Corvane"));
}

TEST_F(InvokePackChanges, AnUpdateTidiesWhatItDroppedAndRemoveLeavesNothing) {
    // The same steps run as the user and then through the script. lut() is cleared first so the
    // second pass starts from nothing.
    for (const bool user : {false, true}) {
        SCOPED_TRACE(user ? "in a system folder, through the administrator script" : "as the user");
        if (user) act_as_user();
        fs::remove_all(lut());
        const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Tool"}}});
        publish("acme/pack", "v1.0.0",
                zip_of({{.path = "LUT/a.cube", .data = "a"}, {.path = "LUT/Extra/b.cube", .data = "b"}}));
        ASSERT_EQ(invoke("install_app", entry).status, 0);
        publish("acme/pack", "v1.1.0", zip_of({{.path = "LUT/a.cube", .data = "a2"}}));
        const auto updated = invoke("install_app", entry);
        ASSERT_EQ(updated.status, 0) << updated.out << updated.err;
        // Version 1.1.0 drops Extra/b.cube, and the update removes both that file and the Extra
        // folder it leaves empty.
        EXPECT_EQ(fixtures::list_tree(lut()), (std::vector<std::string>{"Tool/", "Tool/a.cube"}));
        EXPECT_FALSE(installed_json()["apps"]["pack"].contains("needsReinstall"));

        ASSERT_EQ(invoke("uninstall_app", entry).status, 0);
        EXPECT_EQ(fixtures::list_tree(lut()), std::vector<std::string>{});
        EXPECT_EQ(status_of(entry)["installed"], false);
    }
}

// An older launcher's update left an emptied folder behind: Remove takes it with the rest.
TEST_F(InvokePackChanges, RemoveTakesFoldersThatHoldOnlyEmptiedFolders) {
    const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Tool"}}});
    write_file(lut() / "Tool/a.cube", "a");
    fs::create_directories(lut() / "Tool/Extra/Deeper");
    // The folder holding only an emptied folder and a .DS_Store still counts as empty: after the
    // removal nothing is left under LUT, although the record lists only a.cube.
    write_file(lut() / "Tool/Extra/.DS_Store", "");
    std::ofstream(data_folder() / "installed.json")
        << nlohmann::json{{"apps", {{"pack", {{"version", "1.1.0"},
                                              {"components", {{"files", {{"files", {(lut() / "Tool/a.cube").native()}}}}}}}}}}}
               .dump();
    ASSERT_EQ(invoke("uninstall_app", entry).status, 0);
    EXPECT_EQ(fixtures::list_tree(lut()), std::vector<std::string>{});
    EXPECT_EQ(status_of(entry)["installed"], false);
}

// ---- updates that fail

TEST_F(InvokePackChanges, ARefusedPromptLeavesTheInstalledVersionWorking) {
    act_as_user();
    const nlohmann::json entry = pack_entry({{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Pack"}}});
    std::vector<Item> v1, v2;
    // Version 2 rewrites all ten files and adds ten more under More/, so a partly applied update
    // would show up in the tree or in the file contents.
    for (int i = 0; i < 10; ++i) {
        v1.push_back({.path = "LUT/" + std::to_string(i) + ".cube", .data = "old " + std::to_string(i)});
        v2.push_back({.path = "LUT/" + std::to_string(i) + ".cube", .data = "new " + std::to_string(i)});
        v2.push_back({.path = "LUT/More/" + std::to_string(i) + ".cube", .data = "more"});
    }
    publish("acme/pack", "v1.0.0", zip_of(v1));
    ASSERT_EQ(invoke("install_app", entry).status, 0);
    const auto before = fixtures::list_tree(lut());
    const auto record = installed_json();

    publish("acme/pack", "v2.0.0", zip_of(v2));
    // The value "cancel" makes the password prompt report that it was closed.
    const auto updated = invoke("install_app", entry, {{"CORVANE_SIM_ADMIN", "cancel"}});
    EXPECT_EQ(updated.status, 1);
    EXPECT_EQ(updated.out, R"("Install cancelled — the admin password prompt was closed")");
    EXPECT_EQ(fixtures::list_tree(lut()), before);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(read_file(lut() / "Pack" / (std::to_string(i) + ".cube")), "old " + std::to_string(i));
    // The record is compared as parsed JSON and must equal the one taken before the update.
    EXPECT_EQ(installed_json(), record);
    const auto status = status_of(entry);
    EXPECT_EQ(status["installedVersion"], "1.0.0");
    EXPECT_EQ(status["needsReinstall"], false);
    // The status stays at 1.0.0 without needsReinstall, while 2.0.0 is still offered as an update.
    EXPECT_EQ(status["updateAvailable"], true);
}

TEST_F(InvokePackChanges, ARefusedPromptLeavesTheInstalledAppWorking) {
    act_as_user();
    const nlohmann::json app = {{"id", "tool"}, {"name", "Tool"}, {"stage", "post"}, {"kind", "installable"},
                                {"repo", "acme/tool"},
                                {"components", {{{"id", "app"}, {"label", "Tool"}, {"type", "installer"},
                                                 {"appName", "Tool.app"}, {"assets", {{"any", "(?i)\\.zip$"}}}}}}};
    // Each release zips an app bundle with the given version and tags it "v" plus that version,
    // with one asset named Tool.zip.
    const auto release = [&](const std::string& version) {
        std::vector<fixtures::ZipItem> items;
        for (const Item& item : fixtures::app_bundle("Tool.app", version)) items.push_back({.item = item});
        server.set_releases("acme/tool", {{.tag = "v" + version, .assets = {{.name = "Tool.zip", .content = fixtures::zip_bytes(items)}}}});
    };
    release("1.0.0");
    ASSERT_EQ(invoke("install_app", app).status, 0);
    const fs::path plist = root() / "Applications/Corvane/Tool.app/Contents/Info.plist";
    const std::string old_plist = read_file(plist);

    release("2.0.0");
    // The value "deny" stands for a refused prompt; the installed bundle's Info.plist and version
    // must stay those of 1.0.0.
    const auto updated = invoke("install_app", app, {{"CORVANE_SIM_ADMIN", "deny"}});
    EXPECT_EQ(updated.status, 1);
    EXPECT_EQ(read_file(plist), old_plist);
    EXPECT_EQ(status_of(app)["installedVersion"], "1.0.0");
}

// The pack's folder on a file system with room for one version, not for two.
class InvokePackChangesOnAFullDisk : public InvokePackChanges {
protected:
    void SetUp() override {
        // The base SetUp runs first so the fixture folders and the sign-in exist even when the
        // test then skips.
        InvokePackChanges::SetUp();
        // unshare gives this process its own mount namespace. Making / recursively private then
        // keeps the tmpfs below from reaching the host's mounts. Without root any of these calls
        // fails, and the test is skipped.
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        fs::create_directories(templates());
        // A 1 MiB tmpfs covers the templates folder, which lies under home.
        ASSERT_EQ(::mount("tmpfs", templates().c_str(), "tmpfs", 0, "size=1m"), 0);
        mounted = true;
    }
    void TearDown() override {
        // The unmount runs only if the mount succeeded; MNT_DETACH unmounts lazily even while the
        // folder is still in use.
        if (mounted) ::umount2(templates().c_str(), MNT_DETACH);
    }
    bool mounted = false;
};

TEST_F(InvokePackChangesOnAFullDisk, AnUpdateThatRunsOutOfRoomLeavesTheOldVersion) {
    const nlohmann::json entry = pack_entry({{{"from", "Templates"}, {"to", "resolve_templates"}, {"subdir", "Pack"}}});
    std::vector<Item> v1, v2;
    // Each version has 100 files, of 3000 and 6000 bytes. With tmpfs rounding files up to whole
    // pages (commonly 4 KiB), version 1 takes about 400 KiB and version 2 about 800 KiB: each fits
    // alone in 1 MiB, but not both together.
    for (int i = 0; i < 100; ++i) {
        v1.push_back({.path = "Templates/" + std::to_string(i) + ".setting", .data = std::string(3000, 'o')});
        v2.push_back({.path = "Templates/" + std::to_string(i) + ".setting", .data = std::string(6000, 'n')});
    }
    publish("acme/pack", "v1.0.0", zip_of(v1));
    const auto installed = invoke("install_app", entry);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const auto before = fixtures::list_tree(templates());
    // The 101 entries are the Pack folder plus its 100 files.
    ASSERT_EQ(before.size(), 101u);
    const auto record = installed_json();

    publish("acme/pack", "v2.0.0", zip_of(v2));
    const auto updated = invoke("install_app", entry);
    EXPECT_EQ(updated.status, 1);
    EXPECT_THAT(updated.out, ::testing::HasSubstr("No space left on device"));
    // The tree is unchanged and every file keeps version 1's content, so no partial or leftover
    // staging files remain.
    EXPECT_EQ(fixtures::list_tree(templates()), before) << "no file of the new version, nothing hidden";
    for (int i = 0; i < 100; ++i) EXPECT_EQ(read_file(templates() / "Pack" / (std::to_string(i) + ".setting")), std::string(3000, 'o'));
    EXPECT_EQ(installed_json(), record);
    EXPECT_EQ(status_of(entry)["installedVersion"], "1.0.0");
}

}  // namespace
}  // namespace corvane
