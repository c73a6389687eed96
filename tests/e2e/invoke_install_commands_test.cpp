// The install commands through corvane-invoke, as the page calls them: the main road
// (load_catalog, install_app, check_app, uninstall_app, check_app again), an application from a
// disk image, saved installers and the launcher's own update, with HOME and the system root in
// a temporary folder, the relay on the loopback interface, events read from standard error, and
// the files and installed.json looked at on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <future>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "kit/invoke.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::Item;
using kit::Reply;

const nlohmann::json kEntry = {
    {"id", "lut-pack"},
    {"formerIds", {"luts-old"}},
    {"name", "LUT Pack"},
    {"stage", "post"},
    {"kind", "installable"},
    {"repo", "acme/luts"},
    {"components",
     {{{"id", "luts"},
       {"label", "LUTs"},
       {"type", "files"},
       {"assets", {{"mac", "(?i)\\.zip$"}}},
       {"map", {{{"from", "LUTs"}, {"to", "resolve_lut"}, {"subdir", "Corvane"}}}}}}}};

class InvokeInstallCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::install_standins(root());
        // Signs in against the test server's base URL before any command is invoked.
        kit::sign_in(data_folder(), server.base_url());
    }

    // The catalog with the LUT pack, and the pack's one release.
    void publish_lut_pack() {
        const nlohmann::json catalog = {{"schema", 1},
                                        {"suite", {{"name", "Corvane"}}},
                                        {"stages", {{{"id", "post"}, {"label", "Post"}}}},
                                        {"apps", {kEntry}}};
        // The catalog is served as a file on the main branch of the suite's own repo, which is
        // where load_catalog looks when no catalog URL is set.
        server.set_file("Corvane/corvane", "main", "catalog/catalog.json", catalog.dump());
        server.set_releases("Corvane/corvane", {});
        // Two .cube files and a .DS_Store sit under a Luts-1.0.0 top folder; the install test
        // expects Warm.cube directly in lut_folder(), so that top folder is not part of the path
        // matched against the map's from value, and the .DS_Store must not be copied.
        const std::string zip = fixtures::zip_bytes({{.item = {.path = "Luts-1.0.0/LUTs/Warm.cube", .data = "warm"}},
                                                     {.item = {.path = "Luts-1.0.0/LUTs/Cold.cube", .data = "cold"}},
                                                     {.item = {.path = "Luts-1.0.0/LUTs/.DS_Store", .data = "x"}}});
        server.set_releases("acme/luts", {{.tag = "v1.0.0", .assets = {{.name = "Luts-1.0.0.zip", .content = zip}}}});
        // Kept so a test can serve the same archive again after a handler has replaced the default
        // asset reply.
        lut_zip = zip;
    }

    fs::path home() const { return tmp.path() / "home"; }
    fs::path root() const { return tmp.path() / "root"; }
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }
    fs::path lut_folder() const {
        // resolve_lut with the subdir Corvane is expected to land here, under the system root
        // instead of the real one.
        return root() / "Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT/Corvane";
    }
    nlohmann::json installed_json() const {
        std::ifstream in(data_folder() / "installed.json");
        // Parsing with exceptions off turns a missing or broken file into a discarded value, so a
        // damaged registry shows up as a failed expectation, not a thrown exception.
        return nlohmann::json::parse(in, nullptr, false);
    }

    kit::Invocation invoke(const std::string& command, const nlohmann::json& args) {
        // Arguments are always sent as JSON text dumped from the object given.
        return kit::invoke_command(home(), command, args.dump());
    }
    // The events written to standard error, one JSON object per line, keys in the order sent.
    static std::vector<nlohmann::ordered_json> events(const std::string& err) {
        std::vector<nlohmann::ordered_json> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) {
            auto value = nlohmann::ordered_json::parse(line, nullptr, false);
            if (value.is_object() && value.contains("event")) lines.push_back(value);
        }
        return lines;
    }
    // Failure is only an EXPECT, so the test goes on; an output that is not JSON becomes a
    // discarded value that equals nothing the tests compare it with.
    nlohmann::json answer(const std::string& command, const nlohmann::json& args) {
        auto result = invoke(command, args);
        EXPECT_EQ(result.status, 0) << command << ": " << result.out << "\n" << result.err;
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    // A disk image holding the bundle, as the release serves it.
    std::string disk_image(const std::string& bundle, const std::string& version) const {
        // The bundle's items plus an Applications link, written to image.dmg in the temporary
        // folder and read back as bytes; each call overwrites the same file.
        std::vector<Item> items = fixtures::app_bundle(bundle, version);
        items.push_back({.path = "Applications", .kind = Item::symlink, .data = "/Applications"});
        fixtures::write_disk_image(tmp.path() / "image.dmg", items);
        return fixtures::read_file(tmp.path() / "image.dmg");
    }

    // Empty until publish_lut_pack runs.
    std::string lut_zip;  // the pack's file as the release serves it
    kit::TempFolder tmp;
    // Members are built in declaration order, so tmp exists before these two read its path. TMPDIR
    // points at home, which is why the tests look in home for leftover corvane-install- and
    // corvane-update- folders.
    kit::ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", (tmp.path() / "root").string()};
    kit::ScopedEnv tmp_env{"TMPDIR", (tmp.path() / "home").string()};
    kit::TestServer server;
};

TEST_F(InvokeInstallCommands, LoadInstallCheckUninstallCheck) {
    publish_lut_pack();
    const nlohmann::json loaded = answer("load_catalog", nlohmann::json::object());
    // The entry sent to the later commands is the one load_catalog returned, not kEntry.
    ASSERT_EQ(loaded["source"], "remote") << loaded.dump();
    const nlohmann::json entry = loaded["catalog"]["apps"][0];
    ASSERT_EQ(entry["id"], "lut-pack");

    const auto installed = invoke("install_app", {{"entry", entry}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    // install_app answers with the installed version, the tag v1.0.0 without its v.
    EXPECT_EQ(installed.out, R"("1.0.0")");
    EXPECT_EQ(fixtures::read_file(lut_folder() / "Warm.cube"), "warm");
    EXPECT_EQ(fixtures::read_file(lut_folder() / "Cold.cube"), "cold");
    EXPECT_FALSE(fs::exists(lut_folder() / ".DS_Store"));
    // The final progress event has phase done, an empty label and zero counts.
    EXPECT_NE(installed.err.find(R"({"event":"progress","payload":{"appId":"lut-pack","phase":"done","label":"","received":0,"total":0}})"),
              std::string::npos)
        << installed.err;

    const nlohmann::json record = installed_json()["apps"]["lut-pack"];
    EXPECT_EQ(record["version"], "1.0.0");
    EXPECT_TRUE(record["installedAt"].is_number_unsigned());
    std::vector<std::string> files = record["components"]["luts"]["files"];
    // The record lists every copied file by full path in no fixed order, so it is sorted before
    // comparing.
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{(lut_folder() / "Cold.cube").string(), (lut_folder() / "Warm.cube").string()}));
    // A files component records no application path.
    EXPECT_TRUE(record["components"]["luts"]["appPath"].is_null());

    const nlohmann::json status = answer("check_app", {{"entry", entry}});
    EXPECT_EQ(status["installed"], true) << status.dump();
    EXPECT_EQ(status["managed"], true);
    EXPECT_EQ(status["installedVersion"], "1.0.0");
    EXPECT_EQ(status["latestVersion"], "1.0.0");
    EXPECT_EQ(status["updateAvailable"], false);
    EXPECT_TRUE(status["error"].is_null());

    const auto removed = invoke("uninstall_app", {{"entry", entry}});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_EQ(removed.out, R"("LUT Pack removed")");
    EXPECT_FALSE(fs::exists(lut_folder() / "Warm.cube"));
    EXPECT_FALSE(fs::exists(lut_folder() / "Cold.cube"));
    // After the last uninstall the registry keeps an empty apps object instead of being deleted.
    EXPECT_EQ(installed_json(), nlohmann::json::parse(R"({"apps": {}})"));

    const nlohmann::json after = answer("check_app", {{"entry", entry}});
    EXPECT_EQ(after["installed"], false) << after.dump();
    EXPECT_EQ(after["managed"], false);
    EXPECT_TRUE(after["installedVersion"].is_null());
}

// A pack whose detection path names the folder its install makes: once uninstalled, that
// folder must not be left behind for the status check to count.
TEST_F(InvokeInstallCommands, UninstallLeavesNoEmptiedFolderForDetectionToCount) {
    // The detection path names exactly the folder the map's subdir creates, so a folder left
    // behind after uninstall would make check_app report the pack as installed.
    const nlohmann::json entry = {
        {"id", "emulsion"}, {"name", "Emulsion"}, {"stage", "post"}, {"kind", "installable"}, {"repo", "acme/emulsion"},
        {"detect", {{"paths", {"resolve_lut/Corvane/Emulsion"}}}},
        {"components",
         {{{"id", "pack"}, {"label", "LUTs"}, {"type", "files"}, {"assets", {{"any", "(?i)\\.zip$"}}},
           {"map", {{{"from", "LUT"}, {"to", "resolve_lut"}, {"subdir", "Corvane/Emulsion"}}}}}}}};
    server.set_releases("acme/emulsion",
                        {{.tag = "v1.0.0",
                          .assets = {{.name = "Emulsion-1.0.0.zip",
                                      .content = fixtures::zip_bytes({{.item = {.path = "LUT/Warm.cube", .data = "w"}},
                                                                      {.item = {.path = "LUT/Film/Cold.cube", .data = "c"}}})}}}});
    const fs::path lut = root() / "Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT";
    const struct {
        std::string name;
        std::string added_after_install;  // below the LUT folder; empty: nothing
        std::vector<std::string> left;    // the LUT folder after the uninstall
        bool still_detected;
    } cases[] = {
        {"nothing else there", "", {}, false},
        {"Finder's view file in the pack's folder", "Corvane/Emulsion/Film/.DS_Store", {}, false},
        {"another pack beside it", "Corvane/Other/Mine.cube", {"Corvane/", "Corvane/Other/", "Corvane/Other/Mine.cube"}, false},
        {"the user's own file in the pack's folder", "Corvane/Emulsion/Mine.cube",
         {"Corvane/", "Corvane/Emulsion/", "Corvane/Emulsion/Mine.cube"}, true},
    };
    // Each case starts from an empty LUT folder; uninstall removes the record, so every install
    // starts as a first install.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lut);
        fs::create_directories(lut);
        const auto installed = invoke("install_app", {{"entry", entry}});
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        ASSERT_EQ(fixtures::read_file(lut / "Corvane/Emulsion/Film/Cold.cube"), "c");
        // The extra file is made after the install, so it is not in the record and uninstall must
        // keep it.
        if (!c.added_after_install.empty()) fixtures::write_file(lut / c.added_after_install, "");

        const auto removed = invoke("uninstall_app", {{"entry", entry}});
        ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
        // Folders in the listing end with a slash. With the user's own file in Emulsion, Corvane/
        // and Corvane/Emulsion/ remain and detection still finds the folder; with only a .DS_Store
        // added, the emptied folders go along with it.
        EXPECT_EQ(fixtures::list_tree(lut), c.left);
        EXPECT_EQ(answer("check_app", {{"entry", entry}})["installed"], c.still_detected);
    }
}

TEST_F(InvokeInstallCommands, ApplicationFromADiskImageIsRecordedCheckedAndRemoved) {
    server.set_releases("acme/cutter", {{.tag = "v3.1.0", .assets = {{.name = "Cutter-3.1.0.dmg",
                                                                       .content = disk_image("Cutter.app", "3.1.0")}}}});
    const nlohmann::json entry = {
        {"id", "cutter"}, {"name", "Cutter"}, {"stage", "post"}, {"kind", "installable"}, {"repo", "acme/cutter"},
        {"components", {{{"id", "app"}, {"label", "Cutter"}, {"type", "installer"}, {"appName", "Cutter.app"},
                         {"assets", {{"mac", "(?i)\\.dmg$"}}}}}}};
    // Installer components with an appName are placed in Applications/Corvane under the system
    // root.
    const fs::path bundle = root() / "Applications/Corvane/Cutter.app";

    const auto installed = invoke("install_app", {{"entry", entry}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(installed.out, R"("3.1.0")");
    EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/Info.plist"));
    // An installer component records no files and the bundle's path as appPath.
    EXPECT_EQ(installed_json()["apps"]["cutter"]["components"]["app"],
              nlohmann::json({{"files", nlohmann::json::array()}, {"appPath", bundle.string()}}));
    // TMPDIR is home, so this checks that no install work folder survives a successful install.
    for (const auto& item : fs::directory_iterator(home()))
        EXPECT_FALSE(item.path().filename().string().starts_with("corvane-install-")) << item.path();

    const nlohmann::json status = answer("check_app", {{"entry", entry}});
    EXPECT_EQ(status["installedVersion"], "3.1.0") << status.dump();
    EXPECT_EQ(status["managed"], true);

    const auto removed = invoke("uninstall_app", {{"entry", entry}});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_EQ(removed.out, R"("Cutter removed")");
    EXPECT_FALSE(fs::exists(bundle));
}

TEST_F(InvokeInstallCommands, LauncherUpdateInstallsItsBundleAndRestarts) {
    // A release tagged lut-amber-v1.0.0 comes first in the list; the update must still take
    // v0.21.0's image.
    server.set_releases("Corvane/corvane", {{.tag = "lut-amber-v1.0.0"},
                                            {.tag = "v0.21.0", .assets = {{.name = "Corvane-0.21.0.dmg",
                                                                           .content = disk_image("Corvane.app", "0.21.0")}}}});
    // Called without argument text, as the page does for this command.
    const auto result = kit::invoke_command(home(), "install_suite_update");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Success is signalled by the restart event on standard error, with nothing on standard
    // output.
    EXPECT_EQ(result.out, "") << "a successful update is never answered";
    EXPECT_NE(result.err.find(R"({"event":"restart","payload":null})"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(R"("appId":"launcher","phase":"download","label":"Corvane")"), std::string::npos);

    // The launcher replaces Applications/Corvane.app directly, not inside the Corvane subfolder
    // other apps use.
    EXPECT_TRUE(fs::is_regular_file(root() / "Applications/Corvane.app/Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(root() / "Applications/Corvane/Corvane.app"));
    EXPECT_FALSE(fs::exists(data_folder() / "installed.json")) << "the launcher is never recorded";
    // Unlike an install's work folder, exactly one corvane-update- folder must remain, still
    // holding the downloaded image.
    int kept = 0;
    for (const auto& item : fs::directory_iterator(home()))
        if (item.path().filename().string().starts_with("corvane-update-")) {
            ++kept;
            EXPECT_TRUE(fs::exists(item.path() / "Corvane-0.21.0.dmg"));
        }
    EXPECT_EQ(kept, 1) << "the update's temporary folder stays";
}

TEST_F(InvokeInstallCommands, DownloadInstallersSavesToDownloadsAndReveals) {
    // The dmg asset is given only a size, 700 KiB, and the exe a three-byte content.
    server.set_releases("acme/tool", {{.tag = "v2.0.0",
                                       .assets = {{.name = "Tool-2.0.0.dmg", .size = 700 * 1024},
                                                  {.name = "Tool-Setup.exe", .content = "exe"}}}});
    const nlohmann::json entry = {
        {"id", "tool"}, {"name", "Tool"}, {"stage", "post"}, {"kind", "installable"}, {"repo", "acme/tool"},
        {"platforms", {"mac", "windows"}},
        {"components", {{{"id", "app"}, {"label", "Tool"}, {"type", "installer"},
                         {"assets", {{"mac", "\\.dmg$"}, {"windows", "\\.exe$"}}}}}}};

    // Both platforms' files are saved, not only the current platform's.
    auto result = invoke("download_installers", nlohmann::json{{"entry", entry}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const fs::path folder = home() / "Downloads/Corvane/Tool";
    EXPECT_EQ(nlohmann::json::parse(result.out),
              nlohmann::json({(folder / "Tool-2.0.0.dmg").string(), (folder / "Tool-Setup.exe").string()}));
    EXPECT_EQ(fs::file_size(folder / "Tool-2.0.0.dmg"), 700u * 1024);

    const auto lines = events(result.err);
    // With 700 KiB and no report before 256 KiB, there is at least one download report and then
    // the done event.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().dump(),
              R"({"event":"progress","payload":{"appId":"tool","phase":"done","label":"","received":0,"total":0}})");
    // 262144 is 256 × 1024, so the first report may only come once that many bytes have arrived.
    EXPECT_GE(lines.front()["payload"]["received"].get<std::uint64_t>(), 262144u) << "no report before 256 KiB";
    // The reveal ran the stand-in "open -R" on the first file.
    const std::string log = fixtures::read_file(root() / "var/log/standins.log");
    EXPECT_NE(log.find("Tool-2.0.0.dmg"), std::string::npos) << log;
}

// The same command started `count` times at once, each as its own corvane-invoke with its own
// arguments; returns each one's exit status and standard output.
std::vector<kit::Invocation> invoke_at_once(const fs::path& home, const std::string& command,
                                                const std::vector<std::string>& args) {
    // All children start before any is waited on, so they all run at the same time.
    std::vector<Result<ChildProcess>> started;
    for (const auto& arg : args) started.push_back(ChildProcess::start(kit::invoke_request(home, command, arg)));
    std::vector<kit::Invocation> results(args.size());
    // One waiter each: a child kept waiting on a full pipe could hold up the others.
    std::vector<std::jthread> waiters;
    for (std::size_t i = 0; i < args.size(); ++i)
        waiters.emplace_back([&, i] { results[i] = kit::finish_invocation(std::move(started[i]), 240); });
    // Destroying the jthreads joins them, so every result is filled in before it is returned.
    waiters.clear();
    return results;
}

TEST_F(InvokeInstallCommands, InstallsInManyProcessesAtOnceKeepEveryRecord) {
    publish_lut_pack();
    constexpr int kProcesses = 50;
    std::vector<std::string> args;
    for (int i = 0; i < kProcesses; ++i) {
        // Each copy gets its own id, no former ids and its own subdir, Pack 0 to Pack 49, so the
        // fifty installs share the download but differ in record key and target folder.
        nlohmann::json entry = kEntry;
        entry["id"] = "pack-" + std::to_string(i);
        entry["formerIds"] = nlohmann::json::array();
        entry["components"][0]["map"][0]["subdir"] = "Pack " + std::to_string(i);
        args.push_back(nlohmann::json{{"entry", entry}}.dump());
    }
    // All fifty processes update installed.json at about the same time; the checks below require
    // every record to survive.
    const auto results = invoke_at_once(home(), "install_app", args);
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(results[i].out, "\"1.0.0\"") << i << ": " << results[i].status << " " << results[i].err;

    const nlohmann::json registry = installed_json();
    ASSERT_TRUE(registry.is_object()) << "installed.json reads as JSON";
    EXPECT_EQ(registry["apps"].size(), static_cast<std::size_t>(kProcesses));
    for (int i = 0; i < kProcesses; ++i) {
        const std::string id = "pack-" + std::to_string(i);
        // A lost record is a failure to report, not a missing key to stop the test on.
        EXPECT_EQ(registry["apps"].value(id, nlohmann::json::object()).value("version", ""), "1.0.0") << id;
    }
    // A writer's temporary file left in the data folder would show an interrupted write.
    for (const auto& file : fs::directory_iterator(data_folder()))
        EXPECT_NE(file.path().extension(), ".tmp") << "no writer's temporary file is left: " << file.path();
}

TEST_F(InvokeInstallCommands, AKilledInstallsWorkFolderGoesAtTheNextInstall) {
    publish_lut_pack();
    // The first install stops inside its download for as long as the test likes.
    std::promise<void> go_on;
    // The shared future is copied into the handler, so it stays valid for as long as the server
    // holds the handler.
    std::shared_future<void> released = go_on.get_future().share();
    const std::string asset = kit::TestServer::asset_path("acme/luts", kit::asset_id("acme/luts", "v1.0.0", "Luts-1.0.0.zip"));
    server.on("GET", asset, [released](const kit::RecordedRequest&) {
        released.wait();
        // By the time the test lets it go on, the first install has already been killed.
        return Reply::empty(503);
    });
    // Started directly instead of through invoke, so the test keeps the child and can kill it
    // mid-download.
    auto first = ChildProcess::start(kit::invoke_request(home(), "install_app", nlohmann::json{{"entry", kEntry}}.dump()));
    ASSERT_TRUE(first.has_value()) << error_text(first.error());
    // The second request reaching the server is taken as the install having reached its download.
    const bool reached = server.wait_for_requests(2, std::chrono::seconds(120));
    // SIGKILL with no grace gives the process no chance to remove its work folder.
    first->stop(SIGKILL, std::chrono::seconds(0));
    // The handler is released before the reached assertion, so a failed assertion never leaves it
    // waiting on the promise.
    go_on.set_value();
    ASSERT_TRUE(reached) << "the first install reached its download";
    const auto work_folders = [&] {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(home()))
            if (item.path().filename().string().starts_with("corvane-install-")) found.push_back(item.path());
        return found;
    };
    ASSERT_EQ(work_folders().size(), 1u) << "the killed install left its work folder";

    // The asset is served normally again from here on.
    server.on("GET", asset, Reply::bytes(lut_zip));
    const auto installed = invoke("install_app", {{"entry", kEntry}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    // The second install removes the killed install's folder as well as its own.
    EXPECT_TRUE(work_folders().empty());
}

// A relay that keeps the connection open and stops sending: every download road ends one stall
// window later with the text that says what to do, and leaves what its command promises.
TEST_F(InvokeInstallCommands, AStalledDownloadFailsEveryRoadInsteadOfHanging) {
    publish_lut_pack();
    server.set_releases("Corvane/corvane", {{.tag = "v0.21.0", .assets = {{.name = "Corvane-0.21.0.dmg",
                                                                            .content = "not sent in full"}}}});
    const auto stall = [&](const std::string& repo, const std::string& tag, const std::string& name) {
        // A million generated bytes in 300,000-byte pieces an hour apart: after the first piece,
        // nothing more arrives within the test.
        server.on("GET", kit::TestServer::asset_path(repo, kit::asset_id(repo, tag, name)),
                  Reply::generated(1'000'000).in_pieces(300'000, std::chrono::hours(1)));
    };
    stall("acme/luts", "v1.0.0", "Luts-1.0.0.zip");
    stall("Corvane/corvane", "v0.21.0", "Corvane-0.21.0.dmg");
    // The stall window drops to one second for all three commands below and stays so until the
    // test ends.
    kit::ScopedEnv window("CORVANE_DOWNLOAD_STALL_SECONDS", "1");
    const auto stalled = [](const std::string& label) {
        // The label is the component's label for the pack and Corvane for the launcher update.
        return nlohmann::json(label + " stopped downloading: less than 1 KB a second arrived for 1 second. Check "
                                      "your internet connection, then try again.");
    };

    const auto installed = invoke("install_app", {{"entry", kEntry}});
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(nlohmann::json::parse(installed.out, nullptr, false), stalled("LUTs")) << installed.out;
    // No done event may be sent for a failed install.
    EXPECT_EQ(installed.err.find(R"("phase":"done")"), std::string::npos) << installed.err;
    EXPECT_FALSE(fs::exists(data_folder() / "installed.json"));
    for (const auto& item : fs::directory_iterator(home()))
        EXPECT_FALSE(item.path().filename().string().starts_with("corvane-install-")) << "the work folder goes";

    const auto saved = invoke("download_installers", {{"entry", kEntry}});
    EXPECT_EQ(saved.status, 1);
    EXPECT_EQ(nlohmann::json::parse(saved.out, nullptr, false), stalled("LUTs")) << saved.out;
    // The saved file's path uses the entry's name as its folder; the part is shorter than the full
    // million bytes.
    const fs::path part = home() / "Downloads/Corvane/LUT Pack/Luts-1.0.0.zip";
    ASSERT_TRUE(fs::exists(part)) << "a saved file's part stays in Downloads";
    EXPECT_LT(fs::file_size(part), 1'000'000u);

    const auto updated = kit::invoke_command(home(), "install_suite_update");
    EXPECT_EQ(updated.status, 1);
    EXPECT_EQ(nlohmann::json::parse(updated.out, nullptr, false), stalled("Corvane")) << updated.out;
    // A stalled update sends no restart event and leaves no Corvane.app.
    EXPECT_EQ(updated.err.find(R"("event":"restart")"), std::string::npos) << updated.err;
    EXPECT_FALSE(fs::exists(root() / "Applications/Corvane.app"));
    int kept = 0;
    for (const auto& item : fs::directory_iterator(home()))
        if (item.path().filename().string().starts_with("corvane-update-"))
            kept += fs::exists(item.path() / "Corvane-0.21.0.dmg") ? 1 : 0;
    EXPECT_EQ(kept, 1) << "the update's temporary folder stays, with the part";
}

// The entry with one change made to its JSON.
nlohmann::json changed_entry(const std::function<void(nlohmann::json&)>& change) {
    // Works on a copy, so kEntry itself is never changed.
    nlohmann::json entry = kEntry;
    change(entry);
    return entry;
}

TEST_F(InvokeInstallCommands, UnsafeCatalogValuesFailWhatWouldUseThemAndNeverTheStatus) {
    publish_lut_pack();
    fs::create_directories(home() / "Documents");
    // This file must survive the ~/Documents app name case untouched.
    std::ofstream(home() / "Documents/letter.txt") << "keep";
    // An empty application folder that must still be empty at the end.
    fs::create_directories(root() / "Applications/Corvane");
    const struct {
        nlohmann::json entry;
        std::string failure;
    } entries[] = {
        {changed_entry([](auto& e) { e["components"][0]["map"][0]["subdir"] = std::string("..\0/..\0/..\0/X", 13); }),
         R"(Unsafe install folder "..\u0000/..\u0000/..\u0000/X" in the catalog)"},
        {changed_entry([](auto& e) { e["components"][0]["map"][0]["from"] = std::string("..\0", 3); }),
         R"(Unsafe source folder "..\u0000" in the catalog)"},
        {changed_entry([](auto& e) { e["components"][0]["appName"] = "~/Documents"; }),
         R"(Unsafe app name "~/Documents" in the catalog)"},
        {changed_entry([](auto& e) { e["components"][0]["appName"] = ""; }), R"(Unsafe app name "" in the catalog)"},
    };
    for (const auto& e : entries) {
        // Nothing recorded: uninstall would go by the catalog's application names.
        for (const char* command : {"install_app", "uninstall_app", "find_places", "open_app", "reveal_app"}) {
            SCOPED_TRACE(std::string(command) + " " + e.failure);
            server.clear_requests();
            const auto result = invoke(command, {{"entry", e.entry}});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(nlohmann::json::parse(result.out, nullptr, false), e.failure) << result.out;
            // No request reached the server, so the value is refused before any catalog, release
            // or download lookup.
            EXPECT_EQ(server.request_count(), 0u);
        }
        SCOPED_TRACE(e.failure);
        // check_app still answers, reporting not installed and the latest release version.
        const nlohmann::json status = answer("check_app", {{"entry", e.entry}});
        EXPECT_EQ(status["installed"], false) << status.dump();
        EXPECT_EQ(status["latestVersion"], "1.0.0") << status.dump();
    }
    // Nothing outside the expected folders was touched: no trash folder, no X at the system root,
    // no registry written.
    EXPECT_EQ(fixtures::read_file(home() / "Documents/letter.txt"), "keep");
    EXPECT_FALSE(fs::exists(home() / ".Trash"));
    EXPECT_TRUE(fs::is_empty(root() / "Applications/Corvane"));
    EXPECT_FALSE(fs::exists(data_folder() / "installed.json"));
    EXPECT_FALSE(fs::exists(root() / "X"));
}

TEST_F(InvokeInstallCommands, ValuesThatStayInsideTheirFoldersPass) {
    publish_lut_pack();
    // Pieces of an install folder are joined: "/Tool" is the folder "Tool" in the location.
    const nlohmann::json rooted = changed_entry([](auto& e) { e["components"][0]["map"][0]["subdir"] = "/Corvane"; });
    const auto installed = invoke("install_app", {{"entry", rooted}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(fixtures::read_file(lut_folder() / "Warm.cube"), "warm");
    EXPECT_EQ(answer("check_app", {{"entry", rooted}})["installed"], true);

    // A detection path is only asked whether it exists, so it may climb.
    const nlohmann::json climbing = changed_entry([](auto& e) {
        e["id"] = "climbing";
        e["detect"] = {{"paths", {"resolve_lut/../LUT/Corvane/Warm.cube"}}};
    });
    // The climbing path resolves to the installed Warm.cube, so the pack reads as installed, but
    // unmanaged because no record exists under the id climbing.
    const nlohmann::json status = answer("check_app", {{"entry", climbing}});
    EXPECT_EQ(status["installed"], true) << status.dump();
    EXPECT_EQ(status["managed"], false) << status.dump();
}

TEST_F(InvokeInstallCommands, ARecordedInstallIsRemovedWhateverTheCatalogNowSays) {
    publish_lut_pack();
    ASSERT_EQ(invoke("install_app", {{"entry", kEntry}}).status, 0);
    ASSERT_TRUE(fs::exists(lut_folder() / "Warm.cube"));
    // The entry now carries a climbing subdir and a home-folder app name, yet because lut-pack is
    // recorded, check and uninstall go by the recorded files instead.
    const nlohmann::json changed = changed_entry([](auto& e) {
        e["components"][0]["map"][0]["subdir"] = "../../..";
        e["components"][0]["appName"] = "~/Documents";
    });

    const nlohmann::json status = answer("check_app", {{"entry", changed}});
    EXPECT_EQ(status["installed"], true) << status.dump();
    EXPECT_EQ(status["installedVersion"], "1.0.0") << status.dump();
    EXPECT_EQ(answer("uninstall_app", {{"entry", changed}}), "LUT Pack removed");
    EXPECT_FALSE(fs::exists(lut_folder() / "Warm.cube"));
    EXPECT_FALSE(installed_json()["apps"].contains("lut-pack")) << installed_json().dump();
}

TEST_F(InvokeInstallCommands, CheckSuiteUpdateAndArgumentFailures) {
    // The tag lut-a-v1 is passed over; the answer is v0.21.0 without its v, with the release body
    // as notes.
    server.set_releases("Corvane/corvane", {{.tag = "lut-a-v1"}, {.tag = "v0.21.0", .body = "New"}});
    auto check = kit::invoke_command(home(), "check_suite_update");
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, R"({"version":"0.21.0","notes":"New"})");

    // An empty object lacks the entry key.
    auto missing = invoke("install_app", nlohmann::json::object());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, R"("invalid args `entry` for command `install_app`: command install_app missing required key entry")");

    // With no record and no components, uninstall refuses and tells the user what to do instead.
    auto outside = invoke("uninstall_app", nlohmann::json{{"entry", {{"id", "x"}, {"name", "X"}, {"stage", "s"},
                                                                      {"kind", "installable"}}}});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.out,
              R"("X was installed outside Corvane, so it doesn't know which files are its. Click Reinstall to let Corvane take it over, or use the app's own uninstaller.")");
}

}  // namespace
}  // namespace corvane
