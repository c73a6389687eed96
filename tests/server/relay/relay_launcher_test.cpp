// The launcher end to end against the real account server serving the demo release store:
// corvane-invoke loads the catalog, checks every entry, installs each kind of component into a
// simulated system root, removes, saves installers and updates itself, and the relay's access
// rules hold from signed out to granted after an approval.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "server/server_process.h"
#include "storage/account_store.h"
#include "kit/invoke.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Truncates the clock to whole seconds; every call into the account store below passes this as its
// timestamp.
server::Time now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// What the demo store publishes for each installable entry.
const std::map<std::string, std::string> kLatest = {
    {"scriptline", "2.3.0"},    {"framewise", "4.1.0"},       {"slatecraft", "1.4.0"},    {"gradebench", "3.0.0"},
    {"halation", "1.2.0"},      {"rigmaster", "2.0.1"},       {"swift-cuts", "1.1.0"},    {"emulsion-luts", "1.2.0"},
    {"roomtone", "1.0.3"},      {"stemsplit", "0.9.0"},       {"morvith-foley", "1.0.0"}, {"morvith-grain", "1.0.0"},
    {"morvith-scout", "1.0.0"}, {"pack-lut-amber", "1.0.0"}, {"pack-fusion-glowkit", "1.1.0"}};

// One server process and one account store serve the whole suite, while each test gets its own
// home folder. As a result, the launcher's settings, sign-in and install registry start empty in
// every test, but the simulated system root and the database carry over from test to test.
class RelayLauncher : public ::testing::Test {
protected:
    // Opens account.db before starting the server on the same file and the demo release store.
    // Users, device sign-ins and access decisions that tests write through `store` are therefore
    // what the server answers with.
    static void SetUpTestSuite() {
        shared = new Shared();
        fixtures::install_standins(shared->root());
        auto store = server::AccountStore::open((shared->dir / "account.db").string());
        ASSERT_TRUE(store) << error_text(store.error());
        shared->store = std::move(*store);
        shared->server = std::make_unique<server::kit::ServerProcess>(std::vector<std::string>{
            "--database", (shared->dir / "account.db").string(),
            "--release-store", std::string(CORVANE_BUILD_DIR) + "/demo/release-store"});
    }
    // Deleting Shared destroys its members in reverse order: the server first, then the store
    // handle, then the temporary folder they both use.
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    void SetUp() override {
        // The home folder is named after the running test, so each test's data folder, and with it
        // installed.json, is separate.
        home = shared->dir / ("home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(data_folder());
        fs::create_directories(home / "Library/Application Support/Blender/4.2");  // Blender has been opened once
        // Every invoke reads this settings file to find the account server, so it has to exist
        // before the first command runs.
        std::ofstream(data_folder() / "settings.json") << json{{"accountUrl", shared->server->url()}}.dump();
    }

    // This folder holds settings.json, account.json and installed.json for the launcher being
    // tested.
    fs::path data_folder() const { return home / "Library/Application Support/com.corvane.launcher"; }

    // A signed-in device for `email`, made as the device page would: start, confirm, poll.
    std::string sign_in(const std::string& email, bool all = false) {
        // Creates a non-admin user, passing `all` as the third flag. Tests that install many
        // entries pass true, and the access test passes false so its member is refused until
        // approved.
        auto& store = *shared->store;
        auto user = store.add_user(email, false, all, now());
        EXPECT_TRUE(user);
        // The counter lives in Shared, so authorization codes stay unique across tests that share
        // one database.
        const std::string device = "device-" + email, code = "CODE" + std::to_string(++shared->codes);
        // value_or(false) turns a store error into a test failure instead of a crash.
        EXPECT_TRUE(store.start_device_authorization(device, code, "Corvane on Mac", now()).value_or(false));
        EXPECT_TRUE(store.decide_device_authorization(code, user->user.id, true, now()).value_or(false));
        const std::string token = "token-" + email;
        // Polling after the approval hands out `token`; writing the same token to account.json
        // signs the launcher in as this device.
        auto poll = store.poll_device(device, token, now());
        EXPECT_TRUE(poll && poll->status == server::DevicePollStatus::ok);
        std::ofstream(data_folder() / "account.json") << json{{"token", token}, {"email", email}}.dump();
        return token;
    }

    // Runs one launcher command with the test's home, the arguments as JSON text, and
    // CORVANE_SYSTEM_ROOT aimed at the shared root, so installs land under the temporary folder.
    kit::Invocation invoke(const std::string& command, const json& args = json::object()) {
        return kit::invoke_command(home, command, args.dump(),
                                       {{"CORVANE_SYSTEM_ROOT", shared->root().string()}}, 120);
    }
    // Parses without exceptions, so output that is not JSON becomes a discarded value and the
    // caller's comparisons fail instead of aborting the test.
    json answer(const std::string& command, const json& args = json::object()) {
        auto result = invoke(command, args);
        EXPECT_EQ(result.status, 0) << command << ": " << result.out << "\n" << result.err;
        return json::parse(result.out, nullptr, false);
    }
    // Loads the catalog again on each call and returns the entry whose id matches. If none
    // matches, it records a failure and returns an empty object.
    json catalog_entry(const std::string& id) {
        const json loaded = answer("load_catalog");
        for (const auto& app : loaded["catalog"]["apps"])
            if (app["id"] == id) return app;
        ADD_FAILURE() << "no " << id << " in the catalog: " << loaded.dump().substr(0, 300);
        return json::object();
    }

    struct Shared {
        fixtures::TempDir dir;
        std::unique_ptr<server::AccountStore> store;
        std::unique_ptr<server::kit::ServerProcess> server;
        int codes = 0;
        // The simulated system root that install_standins fills and CORVANE_SYSTEM_ROOT points to.
        fs::path root() const { return dir.path() / "root"; }
    };
    static Shared* shared;
    fs::path home;
};

RelayLauncher::Shared* RelayLauncher::shared = nullptr;

TEST_F(RelayLauncher, LoadsTheCatalogAndChecksEveryEntry) {
    const json loaded = answer("load_catalog");
    // ASSERT stops here, since checking entries from a catalog that did not come from the server
    // would test the wrong data.
    ASSERT_EQ(loaded["source"], "remote") << loaded.dump();
    EXPECT_TRUE(loaded["warning"].is_null()) << loaded["warning"];
    std::set<std::string> ids;
    for (const auto& app : loaded["catalog"]["apps"]) {
        ids.insert(app["id"]);
        // Every entry is checked, but only released installable entries have their answer
        // compared.
        const json status = answer("check_app", {{"entry", app}});
        // Tools still in development are shown without a release lookup.
        if (app["kind"] != "installable" || app["status"] == "development") continue;
        EXPECT_TRUE(status["error"].is_null()) << app["id"] << ": " << status.dump();
        // kLatest.at throws for an installable id it does not list, so an unexpected entry fails
        // loudly.
        EXPECT_EQ(status["latestVersion"], kLatest.at(app["id"])) << app["id"] << ": " << status.dump();
        // This test's registry is empty, so nothing counts as installed.
        EXPECT_EQ(status["installed"], false) << app["id"];
    }
    // Collecting into a set means a duplicate id would lower the count.
    EXPECT_EQ(ids.size(), 19u) << "seventeen apps and the two packs the release tags announce";
    EXPECT_TRUE(ids.contains("pack-lut-amber") && ids.contains("pack-fusion-glowkit"));
}

TEST_F(RelayLauncher, SignedOutDownloadsAreRefusedAndAnApprovalGrantsThem) {
    const json entry = catalog_entry("halation");
    auto signed_out = invoke("install_app", {{"entry", entry}});
    // Refusals exit with status 1 and print the message as a JSON string.
    EXPECT_EQ(signed_out.status, 1);
    EXPECT_EQ(signed_out.out, R"("Sign in to download")");

    // Signed in without the third flag, so the member has no access to halation yet.
    sign_in("member@example.com");
    auto refused = invoke("install_app", {{"entry", entry}});
    EXPECT_EQ(refused.out, R"("No access to this app")");
    EXPECT_EQ(answer("request_access", {{"appId", "halation"}, {"note", "for the grade"}}), "pending");

    auto pending = shared->store->pending_requests();
    // The database is shared by the suite, so this relies on no earlier test leaving a request
    // pending.
    ASSERT_TRUE(pending && pending->size() == 1);
    // The second flag makes this user the admin who decides the request.
    auto admin = shared->store->add_user("admin@example.com", true, false, now());
    ASSERT_TRUE(admin);
    // Approving the request is what turns the earlier refusal into a grant.
    ASSERT_TRUE(shared->store->decide_request(pending->front().id, true, admin->user.id, now()));

    auto granted = invoke("install_app", {{"entry", entry}});
    EXPECT_EQ(granted.status, 0) << granted.out << granted.err;
    EXPECT_EQ(granted.out, R"("1.2.0")");
    // The uninstall answer names the app by its display name, not its id.
    EXPECT_EQ(answer("uninstall_app", {{"entry", entry}}), "Halation removed");
}

TEST_F(RelayLauncher, InstallsEveryKindOfComponentAndRemovesThem) {
    // The third flag is true so this user can download every entry in the loop.
    sign_in("everything@example.com", true);
    // Files packs and plug-in bundles, a Blender add-on, several components in one release, the
    // packs of the catalog repository, apps from a disk image, a package and a zip.
    for (const std::string id : {"halation", "rigmaster", "gradebench", "swift-cuts", "emulsion-luts", "pack-lut-amber",
                                 "scriptline", "framewise", "slatecraft", "roomtone"}) {
        // Each install is followed by a check and a registry read, so a failure names the entry
        // that caused it.
        const json entry = catalog_entry(id);
        auto installed = invoke("install_app", {{"entry", entry}});
        // ASSERT ends the test at the first failed install, because the registry checks after it
        // would read a missing record.
        ASSERT_EQ(installed.status, 0) << id << ": " << installed.out << installed.err;
        EXPECT_EQ(installed.out, "\"" + kLatest.at(id) + "\"") << id;
        const json status = answer("check_app", {{"entry", entry}});
        EXPECT_EQ(status["installed"], true) << id << ": " << status.dump();
        EXPECT_EQ(status["installedVersion"], kLatest.at(id)) << id;

        // Re-read after each install, so the record just written is the one inspected.
        std::ifstream registry(data_folder() / "installed.json");
        const json record = json::parse(registry)["apps"][id];
        for (const auto& [component, files] : record["components"].items()) {
            for (const std::string file : files["files"]) {
                EXPECT_TRUE(fs::exists(file)) << id << " " << file;
                // Every installed file must lie under the simulated root or the test's home, so no
                // install touches the real system.
                EXPECT_TRUE(file.starts_with(shared->root().string()) || file.starts_with(home.string())) << file;
            }
            // Components that install an app record its folder in appPath, and that folder must
            // exist.
            if (files["appPath"].is_string()) EXPECT_TRUE(fs::is_directory(files["appPath"].get<std::string>())) << id;
        }
    }
    // gradebench's file list is collected before uninstalling, because uninstalling deletes its
    // registry record.
    std::vector<std::string> gradebench_files;
    {
        std::ifstream registry(data_folder() / "installed.json");
        const json components = json::parse(registry)["apps"]["gradebench"]["components"];
        for (const auto& [component, files] : components.items())
            for (const std::string file : files["files"]) gradebench_files.push_back(file);
    }
    ASSERT_EQ(invoke("uninstall_app", {{"entry", catalog_entry("gradebench")}}).status, 0);
    // Every file the registry listed must be gone after the uninstall.
    for (const auto& file : gradebench_files) EXPECT_FALSE(fs::exists(file)) << file;
    std::ifstream registry(data_folder() / "installed.json");
    EXPECT_FALSE(json::parse(registry)["apps"].contains("gradebench"));
}

TEST_F(RelayLauncher, SavesInstallersAndUpdatesItself) {
    sign_in("saver@example.com", true);
    // The answer is an array of saved file paths; each file must be non-empty.
    const json saved = answer("download_installers", {{"entry", catalog_entry("scriptline")}});
    ASSERT_TRUE(saved.is_array()) << saved.dump();
    for (const std::string file : saved) EXPECT_GT(fs::file_size(file), 0u) << file;

    // 0.21.0 is the launcher version that the demo store publishes.
    EXPECT_EQ(answer("check_suite_update")["version"], "0.21.0");
    fs::remove_all(data_folder() / "account.json");  // the launcher's own releases are anyone's
    auto updated = invoke("install_suite_update");
    EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
    // The update reports a restart as a JSON event line on stderr.
    EXPECT_NE(updated.err.find(R"({"event":"restart","payload":null})"), std::string::npos) << updated.err;
    // The updated launcher is installed under the simulated root's Applications folder.
    EXPECT_TRUE(fs::is_regular_file(shared->root() / "Applications/Corvane.app/Contents/Info.plist"));
}

}  // namespace
}  // namespace corvane
