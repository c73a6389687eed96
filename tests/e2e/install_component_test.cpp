// Component installs end to end: real archives, disk images and packages, the real process
// runner and the stand-ins (hdiutil, ditto, osascript, installer) in a temporary system root,
// with HOME in a temporary folder.
#include "install/install_component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fixtures/fixtures.h"
#include "kit/simulated_mac.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::Item;
using fixtures::list_tree;
using fixtures::read_file;
using kit::ScopedEnv;
using kit::SimulatedMac;

// Paths as the native strings that InstalledComponent holds, for comparison with its fields.
std::string text(const fs::path& path) { return path.native(); }

// Fixture over a SimulatedMac whose root receives the tools, with a work folder and a downloads
// folder in a temporary scratch folder.
class InstallComponentE2E : public ::testing::Test {
protected:
    InstallComponentE2E() {
        fixtures::install_standins(mac.root.path());
        fs::create_directories(work);
    }

    // The install, committed as install_app commits it.
    Result<InstalledComponent> install(const Component& component, const fs::path& download) {
        // work is given both to FileChanges and to install_component; the tests find unpacked
        // archives and mount points there.
        FileChanges changes(system_runner(), work);
        auto installed = install_component(component, download, work, changes);
        if (!installed) return installed;
        // install_component only stages changes; a failed commit replaces the result with its
        // error, and a successful one returns the staged result unchanged.
        if (auto committed = changes.commit(); !committed) return fail(std::move(committed.error()));
        return installed;
    }

    fs::path zip(const std::string& name, const std::vector<Item>& items) {
        std::vector<fixtures::ZipItem> entries;
        for (const Item& item : items) entries.push_back({.item = item});
        fixtures::write_zip(downloads / name, entries);
        return downloads / name;
    }

    // The tools the stand-ins were asked to run, in order.
    std::vector<std::string> tools_run() const {
        std::vector<std::string> tools;
        std::istringstream log(read_file(mac.system("/var/log/standins.log")));
        // Each log line is parsed as JSON and yields its "tool" value, or "" when the line has
        // none.
        for (std::string line; std::getline(log, line);) tools.push_back(nlohmann::json::parse(line).value("tool", ""));
        return tools;
    }

    static Component files(std::vector<MapRule> map) {
        // The ids "pack" and "tool" show up in the work folder names the tests check,
        // unpacked-pack and mnt-tool.
        return {.id = "pack", .label = "Title Pack", .type = "files", .map = std::move(map)};
    }
    static Component installer(std::optional<std::string> app_name) {
        return {.id = "tool", .label = "Tool", .type = "installer", .app_name = std::move(app_name)};
    }

    SimulatedMac mac;
    ScopedEnv quiet{"CORVANE_STANDINS_QUIET", "1"};
    // Prompts are allowed unless a test overrides this, as
    // ClosingThePasswordPromptCancelsTheInstall does.
    ScopedEnv admin{"CORVANE_SIM_ADMIN", "allow"};
    kit::TempFolder scratch;
    fs::path work = scratch / "work";
    fs::path downloads = scratch / "downloads";
    fs::path brand = mac.system("/Applications/Corvane");
};

TEST_F(InstallComponentE2E, ATitlePackLandsInFusionsTitlesFolder) {
    // The archive wraps everything in a versioned top folder and adds a .DS_Store and a __MACOSX
    // resource-fork copy; the rule names Titles without the top folder.
    const auto archive = zip("Titles.zip", {{.path = "Corvane Titles 1.2/Titles/Lower Third.setting", .data = "lt"},
                                            {.path = "Corvane Titles 1.2/Titles/.DS_Store", .data = "junk"},
                                            {.path = "Corvane Titles 1.2/Titles/Kinetic/Pop.setting", .data = "pop"},
                                            {.path = "__MACOSX/Corvane Titles 1.2/Titles/._Pop.setting", .data = "fork"}});
    const auto result = install(files({{.from = "Titles", .to = "resolve_titles", .subdir = "Corvane"}}), archive);
    ASSERT_TRUE(result) << error_text(result.error());

    const fs::path titles = mac.fusion("Templates/Edit/Titles/Corvane");
    // The junk entries did not arrive and the Kinetic subfolder kept its place.
    EXPECT_EQ(list_tree(titles), (std::vector<std::string>{"Kinetic/", "Kinetic/Pop.setting", "Lower Third.setting"}));
    EXPECT_EQ(read_file(titles / "Kinetic/Pop.setting"), "pop");
    // For loose files the result lists every file, not the folders holding them.
    EXPECT_THAT(result->files, ::testing::UnorderedElementsAre(text(titles / "Lower Third.setting"),
                                                               text(titles / "Kinetic/Pop.setting")));
    EXPECT_EQ(result->app_path, std::nullopt);
    // The __MACOSX folder is not even unpacked into the work folder.
    EXPECT_FALSE(fs::exists(work / "unpacked-pack/__MACOSX"));
}

TEST_F(InstallComponentE2E, PlugInBundlesAreCopiedWholeWithTheirModes) {
    const auto archive = zip("Glow.zip", {{.path = "VST3/Glow.vst3/Contents/Info.plist", .data = "plist"},
                                          {.path = "VST3/Glow.vst3/Contents/MacOS/Glow", .data = "bin", .mode = 0755},
                                          {.path = "VST3/Glow.vst3/Contents/Resources/current",
                                           .kind = Item::symlink, .data = "../Info.plist"},
                                          {.path = "AU/Glow.component/Contents/MacOS/Glow", .data = "au", .mode = 0755}});
    // A stale file inside the old bundle must not survive the update.
    fixtures::write_file(mac.system("/Library/Audio/Plug-Ins/VST3/Glow.vst3/Contents/old"), "old");

    // Two rules in one install, one for each plug-in format.
    const auto result = install(files({{.from = "VST3", .to = "vst3"}, {.from = "AU", .to = "au"}}), archive);
    ASSERT_TRUE(result) << error_text(result.error());
    const fs::path vst3 = mac.system("/Library/Audio/Plug-Ins/VST3/Glow.vst3");
    const fs::path au = mac.system("/Library/Audio/Plug-Ins/Components/Glow.component");
    // For bundles the result lists each bundle path once, here in the order of the rules.
    EXPECT_EQ(result->files, (std::vector<std::string>{text(vst3), text(au)}));
    // The stale file is gone and the link arrives as a link.
    EXPECT_EQ(list_tree(vst3), (std::vector<std::string>{"Contents/", "Contents/Info.plist", "Contents/MacOS/",
                                                         "Contents/MacOS/Glow", "Contents/Resources/",
                                                         "Contents/Resources/current -> ../Info.plist"}));
    EXPECT_EQ(fs::status(vst3 / "Contents/MacOS/Glow").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(read_file(au / "Contents/MacOS/Glow"), "au");
}

TEST_F(InstallComponentE2E, ABlenderAddOnGoesIntoEveryVersionFolder) {
    const fs::path blender = mac.in_home("Library/Application Support/Blender");
    // Two version folders made out of order, and a plain file named like a version, which must be
    // skipped.
    for (const char* version : {"4.2", "3.6"}) fs::create_directories(blender / version);
    fixtures::write_file(blender / "4.1", "a file, not a version folder");
    const auto archive = zip("addon.zip", {{.path = "corvane_tools/__init__.py", .data = "bl_info = {}"}});

    const auto result = install(files({{.from = ".", .to = "blender_addons"}}), archive);
    ASSERT_TRUE(result) << error_text(result.error());
    // The result lists 3.6 before 4.2 though 4.2 was made first, and nothing under 4.1.
    EXPECT_EQ(result->files, (std::vector<std::string>{text(blender / "3.6/scripts/addons/corvane_tools/__init__.py"),
                                                       text(blender / "4.2/scripts/addons/corvane_tools/__init__.py")}));
    for (const auto& file : result->files) EXPECT_EQ(read_file(file), "bl_info = {}");
}

TEST_F(InstallComponentE2E, AnAppFromADiskImageReplacesTheOldCopies) {
    auto items = fixtures::app_bundle("Tool.app", "2.0");
    // A link to /Applications beside the app, as drag-to-install images carry; it must not be
    // treated as content.
    items.push_back({.path = "Applications", .kind = Item::symlink, .data = "/Applications"});
    fixtures::write_disk_image(downloads / "Tool-2.0.dmg", items);
    // One old copy in brand holding a stale file, another straight in /Applications; the install
    // replaces the first and removes the second.
    fixtures::write_file(brand / "Tool.app/Contents/stale", "1.0");
    fixtures::write_file(mac.system("/Applications/Tool.app/Contents/Info.plist"), "older copy");

    const auto result = install(installer("Tool.app"), downloads / "Tool-2.0.dmg");
    ASSERT_TRUE(result) << error_text(result.error());
    // An app install returns no file list, only the app path.
    EXPECT_EQ(*result, (InstalledComponent{.files = {}, .app_path = text(brand / "Tool.app")}));
    EXPECT_EQ(list_tree(brand / "Tool.app"), (std::vector<std::string>{"Contents/", "Contents/Info.plist", "Contents/MacOS/",
                                                                       "Contents/MacOS/Tool"}));
    EXPECT_FALSE(fs::exists(mac.system("/Applications/Tool.app")));
    // Detached again: the mount point is left empty.
    EXPECT_TRUE(fs::is_empty(work / "mnt-tool"));
    const auto tools = tools_run();
    ASSERT_FALSE(tools.empty());
    // The first and the last tools run are hdiutil, attaching before the copy and detaching after.
    EXPECT_EQ(tools.front(), "hdiutil");
    EXPECT_EQ(tools.back(), "hdiutil");
}

TEST_F(InstallComponentE2E, AnAppFromAZip) {
    auto items = fixtures::app_bundle("Tool.app", "3.1");
    // The app sits under a versioned top folder, and installer(std::nullopt) names no app, so the
    // bundle is found by looking through the archive.
    for (Item& item : items) item.path = "Tool 3.1/" + item.path;
    items.push_back({.path = "__MACOSX/Tool 3.1/._Tool.app", .data = "fork"});
    const auto archive = zip("Tool-3.1.zip", items);

    const auto result = install(installer(std::nullopt), archive);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(result->app_path, text(brand / "Tool.app"));
    EXPECT_TRUE(result->files.empty());
    // Modes from the zip survive the unpacking and the copy.
    EXPECT_EQ(fs::status(brand / "Tool.app/Contents/MacOS/Tool").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

class PackageInstallE2E : public InstallComponentE2E {
protected:
    void SetUp() override {
        // A flat package wrapped in a disk image beside a readme, so the package has to be found
        // inside the mounted image.
        fixtures::write_flat_package(scratch / "Tool Installer.pkg",
                                     {.identifier = "com.corvane.tool", .version = "4.0",
                                      .install_location = "/Applications/Corvane",
                                      .payload = fixtures::app_bundle("Tool.app", "4.0")});
        fixtures::write_disk_image(downloads / "Tool-4.0.dmg",
                                   {{.path = "Tool Installer.pkg", .data = read_file(scratch / "Tool Installer.pkg")},
                                    {.path = "Read Me.txt", .data = "double-click the package"}});
    }
};

TEST_F(PackageInstallE2E, APackageFromADiskImageRunsThroughThePasswordPrompt) {
    const auto result = install(installer("Tool.app"), downloads / "Tool-4.0.dmg");
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(*result, (InstalledComponent{.files = {}, .app_path = text(brand / "Tool.app")}));
    EXPECT_TRUE(fs::exists(brand / "Tool.app/Contents/MacOS/Tool"));
    EXPECT_TRUE(fs::exists(mac.system("/var/db/receipts/com.corvane.tool.plist")));
    EXPECT_TRUE(fs::is_empty(work / "mnt-tool"));

    // A package that installs some other app reports none.
    const auto other = install(installer("Other.app"), downloads / "Tool-4.0.dmg");
    ASSERT_TRUE(other) << error_text(other.error());
    EXPECT_EQ(other->app_path, std::nullopt);
}

TEST_F(PackageInstallE2E, ClosingThePasswordPromptCancelsTheInstall) {
    ScopedEnv cancel{"CORVANE_SIM_ADMIN", "cancel"};
    // The disk image and the bare package both end with the same cancel message.
    for (const fs::path& download : {downloads / "Tool-4.0.dmg", scratch / "Tool Installer.pkg"}) {
        const auto result = install(installer("Tool.app"), download);
        ASSERT_FALSE(result) << download;
        EXPECT_EQ(error_text(result.error()), "Install cancelled — the admin password prompt was closed");
    }
    EXPECT_FALSE(fs::exists(brand / "Tool.app"));
    // The image was detached even though the install was cancelled.
    EXPECT_TRUE(fs::is_empty(work / "mnt-tool"));  // detached even so
}

TEST_F(InstallComponentE2E, AnUnreadableDiskImageIsReportedInHdiutilsWords) {
    fixtures::write_file(downloads / "Broken.dmg", "not an image");
    const auto result = install(installer("Tool.app"), downloads / "Broken.dmg");
    ASSERT_FALSE(result);
    // The error joins a fixed prefix to hdiutil's own words.
    EXPECT_EQ(error_text(result.error()), "Couldn't open the disk image: hdiutil: attach failed - image not recognized");
}

}  // namespace
}  // namespace corvane
