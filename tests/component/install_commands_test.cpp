// install_app, download_installers and uninstall_app against the loopback relay, with HOME and
// the system root in temporary folders and the stand-ins doing Finder's and the administrator's
// work. The component install itself is a recording fake: these tests are about the commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "fixtures/fixtures.h"
#include "github/api_base.h"
#include "install/install_commands.h"
#include "install/save_installed.h"
#include "support/file_descriptor.h"
#include "support/json_file.h"
#include "kit/recording_app.h"
#include "kit/temp_folder.h"
#include "kit/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::Reply;

// Parses a catalog entry from JSON and throws the read error's message, so a fixture the reader
// rejects stops the test at once instead of yielding a half-filled entry.
AppEntry entry_from(const nlohmann::json& json) {
    auto entry = record::read_value<AppEntry>(json);
    if (!entry) throw std::runtime_error(entry.error().message());
    return *entry;
}

// Builds one catalog component. `assets` maps a platform key ("mac", "windows", "any") to a
// regular expression for the release file name, and the type is "files" unless the caller passes
// another one.
nlohmann::json component(const std::string& id, const std::string& label, const nlohmann::json& assets,
                         const std::string& type = "files") {
    return {{"id", id}, {"label", label}, {"type", type}, {"assets", assets}};
}

// Stands in for the component install: checks what it was handed and "installs" the files and
// the application bundle it was told to, below HOME.
class FakeInstaller {
public:
    // What one component's install will do: create each path in `files`, create `app_path` as a
    // directory with a Contents folder, or, when `error` is set, fail before writing anything.
    struct Outcome {
        std::vector<std::string> files;
        std::optional<std::string> app_path;
        std::optional<std::string> error;
    };
    // One recorded call. `file_size` is read while the call happens, because the download may be
    // gone by the time the test looks. `download_in_work` is true when the download sits directly
    // inside the work folder the command passed.
    struct Call {
        std::string component;
        std::string file_name;
        std::uint64_t file_size = 0;
        fs::path work;
        bool download_in_work = false;
    };

    // Sets the outcome for a component id, replacing any earlier one. A component with no outcome
    // set gets a default Outcome, which succeeds and installs nothing.
    void will(const std::string& component, Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_[component] = std::move(outcome);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The returned installer captures `this`, so this object must outlive every command that uses
    // it. The mutex is needed because the concurrency tests call this installer from several
    // threads at once.
    ComponentInstaller installer() {
        return [this](const Component& c, const fs::path& download, const fs::path& work,
                      FileChanges&) -> Result<InstalledComponent> {
            std::error_code ec;
            Outcome outcome;
            {
                std::lock_guard lock(mutex_);
                // The call is recorded before the outcome is applied, so a component whose outcome
                // is an error still appears in `calls()`.
                calls_.push_back({c.id, download.filename().string(), fs::file_size(download, ec), work,
                                  download.parent_path() == work});
                // `operator[]` inserts a default Outcome for an id that was never set up. That is
                // how the "app" component succeeds silently in tests that only prepare "plugin".
                outcome = outcomes_[c.id];
            }
            if (outcome.error) return fail(*outcome.error);
            for (const auto& file : outcome.files) {
                fs::create_directories(fs::path(file).parent_path());
                std::ofstream(file) << "installed";
            }
            // Only the Contents directory is made below the bundle path. That is enough for the
            // bundle to exist as a folder for the later exists and Trash checks.
            if (outcome.app_path) fs::create_directories(*outcome.app_path + "/Contents");
            return InstalledComponent{outcome.files, outcome.app_path};
        };
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Outcome> outcomes_;
    std::vector<Call> calls_;
};

class InstallCommandsTest : public ::testing::Test {
protected:
    // Steps run in this order: the folder that TMPDIR points at is created, the helper programs go
    // below the system root, then settings point the account URL at the loopback server, and a
    // token is stored that every request must carry. The release offers three assets: a 9-byte
    // zip, a 300 KiB generated dmg and a Windows exe.
    void SetUp() override {
        fs::create_directories(temp());
        fixtures::install_standins(root());
        fs::create_directories(home());
        write_data_file("settings.json", nlohmann::json{{"accountUrl", server.base_url()}}.dump());
        write_data_file("account.json", R"({"token": "user-token", "email": "a@b.example"})");
        server.set_releases("acme/tool", {{.tag = "v1.2.0",
                                           .body = "Notes",
                                           .assets = {{.name = "Tool-1.2.0.zip", .content = "zip bytes"},
                                                      {.name = "Tool-1.2.0.dmg", .size = 300 * 1024},
                                                      {.name = "Tool-Setup.exe", .content = "exe bytes"}}}});
    }
    void TearDown() override { set_api_base(""); }

    fs::path home() const { return tmp.path() / "home"; }
    fs::path root() const { return tmp.path() / "root"; }
    fs::path temp() const { return tmp.path() / "tmp"; }
    // Holds settings.json, account.json and installed.json. This is a different folder from the
    // one `in_data` points into.
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }
    std::string in_home(const std::string& relative) const { return (home() / relative).string(); }
    // In the launcher's own install location, below the home folder.
    std::string in_data(const std::string& relative) const {
        return in_home("Library/Application Support/Corvane/" + relative);
    }
    void write_data_file(const std::string& name, const std::string& text) {
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / name, std::ios::binary) << text;
    }
    // A missing registry reads as an empty string, so tests can compare the text byte for byte
    // before and after a command.
    std::string registry_text() const {
        auto text = read_text_file(data_folder() / "installed.json");
        return text ? *text : "";
    }
    Installed registry() const { return read_installed(); }

    // The tool with a files component and an installer component; a third has no file for this
    // computer and is passed over.
    nlohmann::json tool_json() const {
        // Component index 1 is "app", which several failure cases edit. "old-tool" under formerIds
        // lets the update test find a record kept under an older id. The plugin pattern is
        // case-insensitive and matches only on "mac", while "app" uses "any".
        return {{"id", "tool"},
                {"formerIds", {"old-tool"}},
                {"name", "Tool"},
                {"stage", "post"},
                {"kind", "installable"},
                {"repo", "acme/tool"},
                {"components",
                 {component("plugin", "Plug-in", {{"mac", "(?i)\\.zip$"}}),
                  component("app", "Tool App", {{"any", "\\.dmg$"}}, "installer"),
                  component("win", "Windows", {{"windows", "\\.exe$"}})}}};
    }
    // Real command runner, fake component install.
    InstallTools tools() { return {system_runner(), fake.installer()}; }

    // The phases of the progress events, byte reports shown as "bytes".
    std::vector<std::string> phases() const {
        // The first download event of each component carries received 0 and keeps its phase name.
        // Later download events with a non-zero count become "bytes <label>", so the chunk counts
        // are left out of the comparison.
        std::vector<std::string> out;
        for (const auto& p : app.progress()) {
            const bool bytes = p["phase"] == "download" && p["received"] != 0;
            out.push_back(bytes ? "bytes " + p["label"].get<std::string>()
                                : p["phase"].get<std::string>() + " " + p["label"].get<std::string>());
        }
        return out;
    }

    // Member order matters. The temporary folder is built before the environment overrides that
    // point into it, and the server, app and fake are destroyed first, before the environment is
    // restored and the folder removed.
    kit::TempFolder tmp;
    kit::ScopedEnv home_env{"HOME", (tmp.path() / "home").string()};
    kit::ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", (tmp.path() / "root").string()};
    kit::ScopedEnv quiet_env{"CORVANE_STANDINS_QUIET", "1"};
    // Left unset for every test, so only a test that sets its own value, such as "cancel", changes
    // how the administrator script answers.
    kit::ScopedEnv admin_env{"CORVANE_SIM_ADMIN", std::nullopt};
    kit::ScopedEnv tmp_env{"TMPDIR", (tmp.path() / "tmp").string()};
    kit::TestServer server;
    kit::RecordingApp app;
    FakeInstaller fake;
};

TEST_F(InstallCommandsTest, InstallDownloadsEachComponentRecordsAndReports) {
    fake.will("plugin", {.files = {in_data("Plugins/Tool.vst3"), in_data("Plugins/Tool.txt")}});
    fake.will("app", {.app_path = (root() / "Applications/Corvane/Tool.app").string()});
    // Taken before the command, so the recorded install time can be bracketed between two clock
    // readings.
    const std::uint64_t before = unix_now();

    auto version = install_app(app, entry_from(tool_json()), tools());
    ASSERT_TRUE(version) << error_text(version.error());
    EXPECT_EQ(*version, "1.2.0");

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].component, "plugin");
    EXPECT_EQ(calls[0].file_name, "Tool-1.2.0.zip");
    // 9 is the length of "zip bytes", the zip's content set in SetUp, so the fake saw the whole
    // file.
    EXPECT_EQ(calls[0].file_size, 9u);
    EXPECT_TRUE(calls[0].download_in_work);
    EXPECT_EQ(calls[1].component, "app");
    EXPECT_EQ(calls[1].file_name, "Tool-1.2.0.dmg");
    EXPECT_EQ(calls[1].file_size, 300u * 1024);
    // Both components share one work folder per command, and the command removes it before
    // returning.
    EXPECT_EQ(calls[0].work, calls[1].work);
    EXPECT_FALSE(fs::exists(calls[0].work)) << "the temporary folder goes with the command";

    // The plugin's 9-byte file gives one byte report and the 300 KiB dmg gives two. "done " ends
    // with a space because the final event has an empty label.
    EXPECT_EQ(phases(), (std::vector<std::string>{"download Plug-in", "bytes Plug-in", "install Plug-in",
                                                  "download Tool App", "bytes Tool App", "bytes Tool App",
                                                  "install Tool App", "done "}));
    // The first event must be the plugin's download start with both counters at zero, serialized
    // in exactly this key order.
    EXPECT_EQ(app.events().front().text,
              R"({"appId":"tool","phase":"download","label":"Plug-in","received":0,"total":0})");

    const Installed installed = registry();
    ASSERT_EQ(installed.apps.size(), 1u);
    const InstalledApp& record = installed.apps.at("tool");
    EXPECT_EQ(record.version, "1.2.0");
    ASSERT_TRUE(record.installed_at);
    EXPECT_GE(*record.installed_at, before);
    EXPECT_LE(*record.installed_at, unix_now());
    ASSERT_EQ(record.components.size(), 2u);
    EXPECT_EQ(record.components.at("plugin").files,
              (std::vector<std::string>{in_data("Plugins/Tool.vst3"), in_data("Plugins/Tool.txt")}));
    EXPECT_EQ(record.components.at("plugin").app_path, std::nullopt);
    EXPECT_EQ(record.components.at("app").app_path, (root() / "Applications/Corvane/Tool.app").string());
    // The registry is written pretty-printed with two-space indent, "apps" at the top and
    // "version" as each record's first key.
    EXPECT_TRUE(registry_text().starts_with("{\n  \"apps\": {\n    \"tool\": {\n      \"version\": \"1.2.0\",\n"))
        << registry_text();
    // No leftover .tmp file in the data folder after the registry is saved.
    for (const auto& file : fs::directory_iterator(data_folder()))
        EXPECT_NE(file.path().extension(), ".tmp") << file.path();

    const auto requests = server.requests();
    // Every request, the release lookup and each asset download alike, must carry the stored
    // account token.
    for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer user-token");
}

// Each case makes one edit to the entry and expects the install to fail with that message as a
// prefix, without writing a registry or reporting done.
TEST_F(InstallCommandsTest, FailuresBeforeAnyInstall) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::string error;
    } cases[] = {
        {"no repo", [](auto& e) { e.erase("repo"); }, "This app has no download source set"},
        {"another platform", [](auto& e) { e["platforms"] = {"windows"}; }, "Tool isn't available on this computer"},
        {"not published", [](auto& e) { e["repo"] = "acme/none"; }, "Not published yet"},
        {"repo placeholder", [](auto& e) { e["repo"] = "acme/REPLACE-me"; },
         "This app's GitHub repo hasn't been set in the catalog yet"},
        {"no file for a component", [](auto& e) { e["components"][1]["assets"] = {{"mac", "\\.pkg$"}}; },
         "Release v1.2.0 has no Tool App file for this computer"},
        {"bad pattern", [](auto& e) { e["components"][1]["assets"] = {{"mac", "["}}; },
         "Bad asset pattern in catalog: ["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json entry = tool_json();
        c.change(entry);
        // Events are cleared per case, so the "done" check looks only at this case's progress.
        app.clear_events();
        auto version = install_app(app, entry_from(entry), tools());
        ASSERT_FALSE(version);
        EXPECT_TRUE(error_text(version.error()).starts_with(c.error)) << error_text(version.error());
        // No registry exists from SetUp, so its absence shows a failed install never saved one.
        EXPECT_FALSE(fs::exists(data_folder() / "installed.json"));
        for (const auto& p : app.progress()) EXPECT_NE(p["phase"], "done");
    }
    // The file of the first component was never installed when the second had none: patterns
    // are checked one component at a time, so only the bad-pattern and no-file cases got that far.
    for (const auto& call : fake.calls()) EXPECT_EQ(call.component, "plugin");
}

TEST_F(InstallCommandsTest, FailureMidwayKeepsWhatWasInstalledAndRecordsNothing) {
    // A prior registry whose exact text must survive the failed install unchanged.
    const std::string earlier = R"({"apps":{"tool":{"version":"1.0.0","components":{},"installedAt":5}}})";
    write_data_file("installed.json", earlier);
    fake.will("plugin", {.files = {in_data("Plugins/Tool.vst3")}});
    // The second component fails after the first has already put its file in place.
    fake.will("app", {.error = "Couldn't open the disk image: image not recognized"});

    auto version = install_app(app, entry_from(tool_json()), tools());
    ASSERT_FALSE(version);
    EXPECT_EQ(error_text(version.error()), "Couldn't open the disk image: image not recognized");
    // Files installed before the failure stay where they are. Only the registry is left alone.
    EXPECT_TRUE(fs::exists(in_data("Plugins/Tool.vst3")));
    EXPECT_EQ(registry_text(), earlier);
    EXPECT_EQ(phases().back(), "install Tool App");
    ASSERT_EQ(fake.calls().size(), 2u);
    // The shared work folder is removed on failure too.
    EXPECT_FALSE(fs::exists(fake.calls()[0].work));
}

TEST_F(InstallCommandsTest, DownloadFailureLeavesNoTemporaryFolder) {
    // The zip's URL is made to serve a 1 MiB body that stops after 300 KiB, so the download breaks
    // partway.
    server.on("GET",
              kit::TestServer::asset_path("acme/tool", kit::asset_id("acme/tool", "v1.2.0", "Tool-1.2.0.zip")),
              Reply::generated(1 << 20).cut_after_bytes(300 * 1024));
    auto version = install_app(app, entry_from(tool_json()), tools());
    ASSERT_FALSE(version);
    EXPECT_TRUE(error_text(version.error()).starts_with("Download interrupted: ")) << error_text(version.error());
    // The install step never runs when its download breaks.
    EXPECT_TRUE(fake.calls().empty());
    // TMPDIR points at this folder, so an empty folder means the work folder of the failed command
    // was removed.
    EXPECT_TRUE(fs::is_empty(temp())) << "the temporary folder goes with the failed command";
}

TEST_F(InstallCommandsTest, UpdatePrunesAgainstTheRecordFoundByAFormerId) {
    // Version 1 under the former id: two files, and the application in another place.
    const std::string old_app = (root() / "Applications/Tool Old.app").string();
    const std::string new_app = (root() / "Applications/Corvane/Tool.app").string();
    for (const char* file : {"Plugins/Kept.vst3", "Plugins/Dropped.txt"}) {
        fs::create_directories(fs::path(in_data(file)).parent_path());
        std::ofstream(in_data(file)) << "v1";
    }
    fs::create_directories(old_app + "/Contents");
    InstalledApp v1{.version = "1.0.0",
                    .components = {{"plugin", {{in_data("Plugins/Kept.vst3"), in_data("Plugins/Dropped.txt")}, {}}},
                                   {"app", {{}, old_app}}},
                    .installed_at = 1};
    // Version 1 is saved under the former id "old-tool", next to an unrelated record that must
    // survive the update.
    ASSERT_TRUE(save_installed(Installed{{{"old-tool", v1}, {"other", {.version = "3"}}}}));
    // The new plugin keeps Kept.vst3, adds New.txt and no longer lists Dropped.txt, so only
    // Dropped.txt should be removed.
    fake.will("plugin", {.files = {in_data("Plugins/Kept.vst3"), in_data("Plugins/New.txt")}});
    fake.will("app", {.app_path = new_app});

    auto version = install_app(app, entry_from(tool_json()), tools());
    ASSERT_TRUE(version) << error_text(version.error());

    EXPECT_TRUE(fs::exists(in_data("Plugins/Kept.vst3")));
    EXPECT_TRUE(fs::exists(in_data("Plugins/New.txt")));
    EXPECT_FALSE(fs::exists(in_data("Plugins/Dropped.txt")));
    EXPECT_FALSE(fs::exists(old_app)) << "the moved application's old bundle goes to the Trash";
    // The Trash is the home folder's .Trash, which the helper programs fill when doing Finder's
    // work.
    EXPECT_TRUE(fs::exists(home() / ".Trash/Tool Old.app"));
    EXPECT_TRUE(fs::exists(new_app));

    const Installed installed = registry();
    // The record under the former id is replaced by one under the current id.
    EXPECT_FALSE(installed.apps.contains("old-tool"));
    EXPECT_TRUE(installed.apps.contains("other"));
    EXPECT_EQ(installed.apps.at("tool").version, "1.2.0");
}

TEST_F(InstallCommandsTest, ReinstallOfTheSameVersionKeepsEverything) {
    const std::string app_path = (root() / "Applications/Corvane/Tool.app").string();
    fake.will("plugin", {.files = {in_data("Plugins/Tool.vst3")}});
    fake.will("app", {.app_path = app_path});
    ASSERT_TRUE(install_app(app, entry_from(tool_json()), tools()));
    // The install time is overwritten with 7, so the second install can be shown to write a new
    // one.
    ASSERT_TRUE(save_installed([&] {
        Installed installed = registry();
        installed.apps.at("tool").installed_at = 7;
        return installed;
    }()));
    ASSERT_TRUE(install_app(app, entry_from(tool_json()), tools()));

    EXPECT_TRUE(fs::exists(in_data("Plugins/Tool.vst3")));
    EXPECT_TRUE(fs::exists(app_path));
    // The same paths are reinstalled, so nothing counts as dropped or moved and no Trash folder is
    // made.
    EXPECT_FALSE(fs::exists(home() / ".Trash"));
    EXPECT_NE(registry().apps.at("tool").installed_at, 7u);
}

TEST_F(InstallCommandsTest, InstallsOfDifferentEntriesFinishingTogetherBothCount) {
    // Added latency keeps the six installs in flight at the same time, so their registry saves
    // overlap.
    server.set_latency(std::chrono::milliseconds(50));
    std::vector<std::thread> threads;
    // `char` rather than `bool`, so that each thread writes its own byte. `std::vector<bool>`
    // packs its elements into shared words.
    std::vector<char> ok(6, 0);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            nlohmann::json entry = tool_json();
            entry["id"] = "tool-" + std::to_string(i);
            // Former ids are emptied so that no install takes over or prunes another's record. Six
            // distinct ids must give six records.
            entry["formerIds"] = nlohmann::json::array();
            ok[i] = install_app(app, entry_from(entry), tools()).has_value();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(ok[i]) << i;
    EXPECT_EQ(registry().apps.size(), 6u);
}

TEST_F(InstallCommandsTest, ASecondInstallOfAnEntryBeingInstalledIsRefused) {
    // The first install waits inside its first download until the test lets it go on.
    std::promise<void> go_on;
    std::shared_future<void> released = go_on.get_future().share();
    // The zip request blocks until `go_on` is set, which holds the first install inside its first
    // download.
    server.on("GET", kit::TestServer::asset_path("acme/tool", kit::asset_id("acme/tool", "v1.2.0", "Tool-1.2.0.zip")),
              [released](const kit::RecordedRequest&) {
                  released.wait();
                  return Reply::bytes("zip bytes");
              });
    fake.will("plugin", {.files = {in_data("Plugins/Tool.vst3")}});
    std::optional<Result<std::string>> first;
    std::thread running([&] { first = install_app(app, entry_from(tool_json()), tools()); });
    // Two requests, the release lookup and then the zip, show that the first install has reached
    // its download.
    ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(60)));  // the release, then the file

    // A refused install answers at once; one that is let through waits in its download like the
    // first, so it is given time, then the first is let go either way.
    auto second_call = std::async(std::launch::async, [&] { return install_app(app, entry_from(tool_json()), tools()); });
    // The 30 seconds is the time the second install is given. Success here means it returned
    // without waiting on the blocked download.
    const bool answered_at_once = second_call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released whatever the second call did, so the first install and the blocked server handler
    // can finish before the assertions.
    go_on.set_value();
    running.join();
    auto second = second_call.get();
    EXPECT_TRUE(answered_at_once) << "the second install went on to download";
    ASSERT_FALSE(second);
    EXPECT_EQ(error_text(second.error()), "Tool is already being installed");
    ASSERT_TRUE(*first) << error_text(first->error());
    // Two calls, plugin and app, from the first install alone. The refused install reached no
    // component.
    EXPECT_EQ(fake.calls().size(), 2u) << "one install's components, once each";
    // Once the first has ended, the entry can be installed again.
    EXPECT_TRUE(install_app(app, entry_from(tool_json()), tools()));
}

TEST_F(InstallCommandsTest, WorkFoldersOfKilledInstallsGoAtTheNextInstall) {
    // Each folder mimics a work folder left behind: an unpacked subfolder and a partial download.
    const auto folder = [&](const std::string& name) {
        fs::create_directories(temp() / name / "unpacked-plugin");
        std::ofstream(temp() / name / "Tool-1.2.0.zip") << "part";
        return temp() / name;
    };
    // Named like the command's own work folders: the prefix followed by six letters and digits.
    const fs::path killed = folder("corvane-install-Ab3dE9");
    const fs::path read_only = folder("corvane-install-Zz0001");
    // The subfolder is made read-only, yet it must still be removed, so the cleanup has to get
    // past its permissions.
    fs::permissions(read_only / "unpacked-plugin", fs::perms::owner_read | fs::perms::owner_exec);
    // A running install holds its folder.
    const fs::path running = folder("corvane-install-Qq7777");
    // An exclusive lock held on the directory marks it as belonging to a running install, so the
    // cleanup must skip it.
    FileDescriptor held(::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const fs::path someone_elses = folder("corvane-install-Nb0dy1");
    // Given to another owner, so the folder is not the current user's and must be kept.
    ASSERT_EQ(::chown(someone_elses.c_str(), 65534, 65534), 0);
    // The suffix is longer than six characters, so the name doesn't match and the folder is kept.
    const fs::path other_name = folder("corvane-install-longer-name");
    const fs::path other_program = folder("other-tool-Ab3dE9");
    fs::create_directories(tmp.path() / "elsewhere");
    // A symlink that matches the name must not be followed, and the folder it points to must not
    // be touched.
    fs::create_directory_symlink(tmp.path() / "elsewhere", temp() / "corvane-install-Link01");
    // A plain file with a matching name is also left alone. Only directories are swept.
    std::ofstream(temp() / "corvane-install-File01") << "a file";

    fake.will("plugin", {.files = {in_data("Plugins/Tool.vst3")}});
    ASSERT_TRUE(install_app(app, entry_from(tool_json()), tools()));

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(read_only));
    for (const fs::path& kept : {running, someone_elses, other_name, other_program})
        EXPECT_TRUE(fs::exists(kept / "Tool-1.2.0.zip")) << kept;
    EXPECT_TRUE(fs::is_symlink(temp() / "corvane-install-Link01"));
    EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere"));
    EXPECT_TRUE(fs::exists(temp() / "corvane-install-File01"));
    ASSERT_EQ(fake.calls().size(), 2u);
    EXPECT_FALSE(fs::exists(fake.calls()[0].work)) << "its own work folder goes as well";
}

TEST_F(InstallCommandsTest, AnUnreadableRegistryIsKeptBesideTheNewOne) {
    // Four kinds of registry text that can't be read: truncated JSON, a byte that isn't valid
    // UTF-8, an empty file, and a record missing its required version.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"cut short", R"({"apps":{"lut":{"version":"1.0.0","components":{})"},
        {"not UTF-8", "{\"apps\":{\"lut\":{\"version\":\"1.0\xFF\"}}}"},
        {"empty", ""},
        {"a record without its version", R"({"apps":{"lut":{"components":{}}}})"},
    };
    fake.will("plugin", {.files = {in_data("Plugins/Tool.vst3")}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes every installed.* file from the previous case, so each case finds exactly one
        // damaged copy of its own.
        for (const auto& file : fs::directory_iterator(data_folder()))
            if (file.path().filename().string().starts_with("installed.")) fs::remove(file.path());
        write_data_file("installed.json", c.text);
        const std::uint64_t before = unix_now();
        auto installed = install_app(app, entry_from(tool_json()), tools());
        ASSERT_TRUE(installed) << error_text(installed.error());

        std::vector<fs::path> kept;
        for (const auto& file : fs::directory_iterator(data_folder()))
            if (file.path().filename().string().starts_with("installed.json.damaged-")) kept.push_back(file.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_text_file(kept[0]).value(), c.text);
        // 23 is the length of "installed.json.damaged-" (14 plus 9), so the rest of the name is
        // the Unix time at which the copy was kept.
        const std::uint64_t stamp = std::stoull(kept[0].filename().string().substr(23));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, unix_now());
        // The damaged registry's "lut" record is not carried over. The new registry holds only the
        // install just done.
        EXPECT_EQ(registry().apps.size(), 1u);
        EXPECT_TRUE(registry().apps.contains("tool"));

        // The next change finds a registry that reads: nothing more is kept.
        ASSERT_TRUE(uninstall_app(entry_from(tool_json()), tools()));
        std::size_t damaged = 0;
        for (const auto& file : fs::directory_iterator(data_folder()))
            damaged += file.path().filename().string().starts_with("installed.json.damaged-");
        EXPECT_EQ(damaged, 1u);
    }
}

TEST_F(InstallCommandsTest, EntryWithoutComponentsForThisComputerIsRecordedEmpty) {
    nlohmann::json entry = tool_json();
    // Only a Windows component is left, so nothing applies here. The install still succeeds and
    // records the app with no components.
    entry["components"] = {component("win", "Windows", {{"windows", "\\.exe$"}})};
    auto version = install_app(app, entry_from(entry), tools());
    ASSERT_TRUE(version) << error_text(version.error());
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(registry().apps.at("tool").components.empty());
    // A single done event with an empty label, and no download or install phases.
    EXPECT_EQ(phases(), std::vector<std::string>{"done "});
}

TEST_F(InstallCommandsTest, UninstallRemovesRecordedFilesThenTheRecords) {
    const std::string app_path = (root() / "Applications/Corvane/Tool.app").string();
    fs::create_directories(app_path + "/Contents");
    fs::create_directories(home() / "Library/Application Support/Corvane/Plugins");
    std::ofstream(in_data("Plugins/Tool.vst3")) << "x";
    // Gone.txt is recorded but never created, so uninstall must go past a recorded file that is
    // already missing.
    InstalledApp record{.version = "1.0.0",
                        .components = {{"plugin", {{in_data("Plugins/Tool.vst3"), in_data("Plugins/Gone.txt")}, {}}},
                                       {"app", {{}, app_path}}}};
    // The same record is saved under the current id and the former id, and both must go. "other"
    // must stay.
    ASSERT_TRUE(save_installed(Installed{{{"tool", record}, {"old-tool", record}, {"other", {.version = "2"}}}}));

    auto message = uninstall_app(entry_from(tool_json()), tools());
    ASSERT_TRUE(message) << error_text(message.error());
    EXPECT_EQ(*message, "Tool removed");
    EXPECT_FALSE(fs::exists(in_data("Plugins/Tool.vst3")));
    EXPECT_FALSE(fs::exists(app_path));
    // No Trash folder: recorded files are deleted outright, unlike bundles found without a record.
    EXPECT_FALSE(fs::exists(home() / ".Trash")) << "recorded files are removed, not trashed";
    const Installed installed = registry();
    EXPECT_EQ(installed.apps.size(), 1u);
    EXPECT_TRUE(installed.apps.contains("other"));
}

TEST_F(InstallCommandsTest, UninstallWhoseRemovalIsCancelledChangesNothing) {
    // A name too long for the file system cannot even be looked at, so its removal goes to the
    // administrator script, whose password prompt the user closes.
    InstalledApp record{.version = "1.0.0",
                        .components = {{"plugin", {{in_data(std::string(300, 'n'))}, {}}}}};
    ASSERT_TRUE(save_installed(Installed{{{"tool", record}}}));
    fs::create_directories(in_data(""));
    const std::string before = registry_text();
    // Makes the administrator script answer as if its password prompt were closed.
    kit::ScopedEnv cancel{"CORVANE_SIM_ADMIN", "cancel"};

    auto message = uninstall_app(entry_from(tool_json()), tools());
    ASSERT_FALSE(message);
    EXPECT_EQ(error_text(message.error()), "Install cancelled — the admin password prompt was closed");
    // A cancelled removal leaves the registry text exactly as it was.
    EXPECT_EQ(registry_text(), before);
}

TEST_F(InstallCommandsTest, UninstallWithoutARecord) {
    nlohmann::json entry = tool_json();
    // Quotes and a backslash in the bundle name check that the name reaches the helper programs
    // intact.
    entry["components"][1]["appName"] = "Tool \"Pro\" \\ 2.app";
    const fs::path bundle = root() / "Applications/Tool \"Pro\" \\ 2.app";
    {
        SCOPED_TRACE("nothing found");
        auto message = uninstall_app(entry_from(entry), tools());
        ASSERT_FALSE(message);
        EXPECT_EQ(error_text(message.error()),
                  "Tool was installed outside Corvane, so it doesn't know which files are its. Click Reinstall to "
                  "let Corvane take it over, or use the app's own uninstaller.");
    }
    {
        SCOPED_TRACE("a bundle installed by hand goes to the Trash, its odd name intact");
        fs::create_directories(bundle / "Contents");
        auto message = uninstall_app(entry_from(entry), tools());
        ASSERT_TRUE(message) << error_text(message.error());
        EXPECT_EQ(*message, "Tool moved to the Trash");
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_TRUE(fs::exists(home() / ".Trash" / bundle.filename()));
        // A bundle trashed without a record creates no registry.
        EXPECT_FALSE(fs::exists(data_folder() / "installed.json"));
    }
}

TEST_F(InstallCommandsTest, DownloadInstallersSavesEachFileOnceForEveryPlatform) {
    nlohmann::json entry = tool_json();
    // Path separators in the name are replaced with hyphens, so the download folder stays directly
    // below Downloads/Corvane.
    entry["name"] = "Tool/../../Escape";
    // "windows" appears twice, yet each file must be saved once.
    entry["platforms"] = {"windows", "mac", "windows"};
    entry["components"] = {component("app", "Tool App", {{"mac", "\\.dmg$"}, {"windows", "\\.exe$"}}, "installer"),
                           component("plugin", "Plug-in", {{"mac", "\\.pkg$"}})};
    // The plugin's `download` patterns are used here instead of its `assets`: its mac pattern asks
    // for a pkg, which the release lacks, yet the zip is saved.
    entry["components"][1]["download"] = {{"any", "\\.zip$"}};

    auto saved = download_installers(app, entry_from(entry));
    ASSERT_TRUE(saved) << error_text(saved.error());
    const fs::path folder = home() / "Downloads/Corvane/Tool-..-..-Escape";
    EXPECT_EQ(*saved, (std::vector<std::string>{(folder / "Tool-1.2.0.dmg").string(), (folder / "Tool-1.2.0.zip").string(),
                                                (folder / "Tool-Setup.exe").string()}));
    EXPECT_EQ(fixtures::read_file(folder / "Tool-Setup.exe"), "exe bytes");
    // Only the first saved file is revealed in Finder.
    EXPECT_EQ(app.recording.revealed, std::vector<fs::path>{folder / "Tool-1.2.0.dmg"});
    const auto progress = app.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(app.events().back().text, R"({"appId":"tool","phase":"done","label":"","received":0,"total":0})");
    // Every event before the final done carries a byte count, so this command sends no phase-only
    // reports.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_NE(progress[i]["received"], 0) << "no phase reports";
    // Downloading installers writes nothing to the registry.
    EXPECT_FALSE(fs::exists(data_folder() / "installed.json"));
}

TEST_F(InstallCommandsTest, DownloadInstallersFailures) {
    {
        SCOPED_TRACE("nothing matches: done, then the failure");
        nlohmann::json entry = tool_json();
        // With no matching file the command still sends one done event before failing, and reveals
        // nothing.
        entry["components"] = {component("app", "Tool App", {{"mac", "\\.pkg$"}})};
        auto saved = download_installers(app, entry_from(entry));
        ASSERT_FALSE(saved);
        EXPECT_EQ(error_text(saved.error()), "This release has no files to download yet");
        ASSERT_EQ(app.progress().size(), 1u);
        EXPECT_EQ(app.progress()[0]["phase"], "done");
        EXPECT_TRUE(app.recording.revealed.empty());
    }
    {
        SCOPED_TRACE("no repo");
        nlohmann::json entry = tool_json();
        entry.erase("repo");
        auto saved = download_installers(app, entry_from(entry));
        ASSERT_FALSE(saved);
        EXPECT_EQ(error_text(saved.error()), "This app has no download source set");
    }
    {
        SCOPED_TRACE("a failed download keeps the files saved before it");
        // The dmg is refused with 403, and the server's message becomes the command's error text.
        server.on("GET",
                  kit::TestServer::asset_path("acme/tool", kit::asset_id("acme/tool", "v1.2.0", "Tool-1.2.0.dmg")),
                  Reply::error(403, "No access to this app"));
        auto saved = download_installers(app, entry_from(tool_json()));
        ASSERT_FALSE(saved);
        EXPECT_EQ(error_text(saved.error()), "No access to this app");
        // The zip, saved before the refused dmg, stays in Downloads/Corvane/Tool, the folder named
        // after the unchanged entry name.
        EXPECT_TRUE(fs::exists(home() / "Downloads/Corvane/Tool/Tool-1.2.0.zip"));
    }
}

}  // namespace
}  // namespace corvane
