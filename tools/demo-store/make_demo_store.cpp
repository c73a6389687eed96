// corvane-demo-store OUTPUT CATALOG_FOLDER [LAUNCHER VERSION NEWER_LAUNCHER NEWER_VERSION BUNDLE]:
// writes a release store in which every installable app of the built-in catalog has a real
// release, in the shape its components expect (files packs, plug-in bundles, a Blender add-on,
// apps in disk images, packages and zips), beside the catalog documents themselves, the packs
// announced by release tags, and a newer launcher release. The demo serves it through the account
// server; the end-to-end tests install from it.
//
// Given the launcher programs, the newer release's disk image holds NEWER_LAUNCHER in its
// Corvane.app, and BUNDLE is written as the Corvane.app of LAUNCHER at VERSION, which the demo
// starts from its system root's /Applications: the update then installs a launcher that runs as
// the version it was published as. Without them the newer release's bundle is a stand-in.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"

namespace {

namespace fs = std::filesystem;
using corvane::fixtures::Item;
using corvane::fixtures::ZipItem;
using nlohmann::ordered_json;

struct Asset {
    std::string name;
    std::string bytes;
};

struct Release {
    std::string tag;
    std::string name;
    std::string body;
    std::vector<Asset> assets;
};

class Store {
public:
    explicit Store(fs::path root) : root_(std::move(root)) {}

    // Releases newest first, as GitHub lists them.
    void publish(const std::string& repository, const std::vector<Release>& releases) {
        const fs::path folder = root_ / repository;
        ordered_json listing = ordered_json::array();
        for (const auto& release : releases) {
            ordered_json assets = ordered_json::array();
            for (const auto& asset : release.assets) {
                corvane::fixtures::write_file(folder / asset.name, asset.bytes);
                assets.push_back({{"name", asset.name}});
            }
            listing.push_back({{"tag_name", release.tag},
                               {"name", release.name},
                               {"body", release.body},
                               {"draft", false},
                               {"prerelease", false},
                               {"published_at", "2026-12-01T10:00:00Z"},
                               {"assets", assets}});
        }
        corvane::fixtures::write_file(folder / "releases.json", listing.dump(2) + "\n");
    }

    void file(const std::string& repository, const std::string& ref, const std::string& path, const std::string& bytes) {
        corvane::fixtures::write_file(root_ / repository / "contents" / ref / path, bytes);
    }

    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// A zip of files under the given top folders, each holding a short text.
std::string files_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ZipItem> items;
    for (const auto& [path, text] : files) items.push_back({.item = {.path = path, .data = text}});
    return corvane::fixtures::zip_bytes(items);
}

std::string zipped_app(const std::string& bundle, const std::string& version) {
    std::vector<ZipItem> items;
    for (auto& item : corvane::fixtures::app_bundle(bundle, version)) items.push_back({.item = std::move(item)});
    return corvane::fixtures::zip_bytes(items);
}

std::string disk_image(const fs::path& scratch, std::vector<Item> items) {
    items.push_back({.path = "Applications", .kind = Item::symlink, .data = "/Applications"});
    const fs::path image = scratch / "image.dmg";
    corvane::fixtures::write_disk_image(image, items);
    return corvane::fixtures::read_file(image);
}

std::string disk_image(const fs::path& scratch, const std::string& bundle, const std::string& version) {
    return disk_image(scratch, corvane::fixtures::app_bundle(bundle, version));
}

// The launcher's bundle around a launcher program, as its own update installs it and the restart
// opens it: Info.plist names the executable and the version.
std::vector<Item> launcher_bundle(std::string program, const std::string& version) {
    return {
        {"Corvane.app", Item::folder},
        {"Corvane.app/Contents", Item::folder},
        {"Corvane.app/Contents/Info.plist", Item::file,
         corvane::fixtures::plist_xml({{"CFBundleExecutable", "Corvane"},
                                       {"CFBundleIdentifier", "com.corvane.launcher"},
                                       {"CFBundleName", "Corvane"},
                                       {"CFBundleShortVersionString", version}})},
        {"Corvane.app/Contents/MacOS", Item::folder},
        {"Corvane.app/Contents/MacOS/Corvane", Item::file, std::move(program), 0755},
    };
}

void write_items(const fs::path& folder, const std::vector<Item>& items) {
    for (const Item& item : items) {
        if (item.kind == Item::folder)
            fs::create_directories(folder / item.path);
        else
            corvane::fixtures::write_file(folder / item.path, item.data, fs::perms(item.mode));
    }
}

// The newer launcher release: its version, and the Corvane.app its disk image holds.
struct NewerLauncher {
    std::string version = "0.21.0";
    std::vector<Item> bundle = corvane::fixtures::app_bundle("Corvane.app", "0.21.0");
};

std::string package(const fs::path& scratch, const std::string& identifier, const std::string& bundle,
                    const std::string& version) {
    const fs::path file = scratch / "package.pkg";
    corvane::fixtures::write_flat_package(file, {.identifier = identifier,
                                                 .version = version,
                                                 .install_location = "/Applications/Corvane",
                                                 .payload = corvane::fixtures::app_bundle(bundle, version)});
    return corvane::fixtures::read_file(file);
}

std::string windows_installer(const std::string& name) { return "MZ demo installer for " + name + "\n"; }

void write_store(Store& store, const fs::path& catalog_folder, const fs::path& scratch, const NewerLauncher& newer) {
    for (const char* document : {"catalog.json", "morvith-catalog.json"})
        store.file("Corvane/corvane", "main", std::string("catalog/") + document,
                   corvane::fixtures::read_file(catalog_folder / document));

    store.publish("Corvane/corvane",
                  {{"v" + newer.version, "Corvane " + newer.version, "Faster refreshes and a clearer sign-in.",
                    {{"Corvane-" + newer.version + ".dmg", disk_image(scratch, newer.bundle)},
                     {"Corvane-" + newer.version + "-setup.exe", windows_installer("Corvane")}}},
                   {"emulsion-v1.2.0", "Emulsion LUTs 1.2", "Film emulation looks.",
                    {{"emulsion-luts-1.2.0.zip",
                      files_zip({{"Emulsion/LUT/Kodak 2383.cube", "LUT_3D_SIZE 2\n"},
                                 {"Emulsion/LUT/Fuji 3513.cube", "LUT_3D_SIZE 2\n"}})}}},
                   {"lut-amber-v1.0.0", "Amber Nights", "## Warm tungsten looks for night exteriors",
                    {{"lut-amber-1.0.0.zip", files_zip({{"LUT/Amber Warm.cube", "LUT_3D_SIZE 2\n"}})}}},
                   {"fusion-glowkit-v1.1.0", "Glow Kit", "Glows and light wraps for Fusion.",
                    {{"fusion-glowkit-1.1.0.zip", files_zip({{"Templates/Glow Title.setting", "{ Tools = {} }\n"},
                                                             {"Macros/Light Wrap.setting", "{ Tools = {} }\n"}})}}}});

    store.publish("Corvane/scriptline", {{"v2.3.0", "Scriptline 2.3.0", "Screenplay formatting fixes.",
                                          {{"scriptline-2.3.0-mac.dmg", disk_image(scratch, "Scriptline.app", "2.3.0")},
                                           {"scriptline-2.3.0-setup.exe", windows_installer("Scriptline")}}}});
    store.publish("Corvane/framewise", {{"v4.1.0", "Framewise 4.1.0", "Shot lists from the script.",
                                         {{"framewise-4.1.0.pkg",
                                           package(scratch, "example.corvane.framewise", "Framewise.app", "4.1.0")}}}});
    store.publish("Corvane/slatecraft", {{"v1.4.0", "Slatecraft 1.4.0", "Digital slates.",
                                          {{"slatecraft-1.4.0.zip", zipped_app("Slatecraft.app", "1.4.0")}}}});
    // Every component of an app comes from the app's one latest release; the titles' pattern takes
    // the first zip listed, so it comes first.
    store.publish("Corvane/gradebench",
                  {{"v3.0.0", "Gradebench 3.0.0", "Grading helpers for Resolve.",
                    {{"gradebench-titles-3.0.0.zip", files_zip({{"Titles/Gradebench Lower Third.setting", "{}\n"}})},
                     {"gradebench-scripts-3.0.0.zip", files_zip({{"Scripts/Gradebench.lua", "print('gradebench')\n"},
                                                                  {"Shared/gradebench-common.lua", "return {}\n"}})},
                     {"gradebench-macros-3.0.0.zip", files_zip({{"Macros/Gradebench Contrast.setting", "{}\n"},
                                                                 {"Presets/default.json", "{}\n"}})},
                     {"gradebench-fuses-3.0.0.zip", files_zip({{"Fuses/GradebenchGlow.fuse", "-- fuse\n"}})}}}});
    // The titles are a part of Gradebench with a repository of its own, shown on its own row.
    store.publish("Corvane/gradebench-titles",
                  {{"titles-v1.1.0", "Gradebench Titles 1.1.0", "Lower thirds and end credits.",
                    {{"gradebench-titles-1.1.0.zip", files_zip({{"Titles/Gradebench End Credits.setting", "{}\n"}})}}}});
    store.publish("Corvane/halation",
                  {{"v1.2.0", "Halation 1.2.0", "Film halation as an OFX plug-in.",
                    // The map takes what is inside the "Halation.ofx.bundle" folder: the bundle itself.
                    {{"halation-1.2.0-mac.zip",
                      files_zip({{"Halation.ofx.bundle/Halation.ofx.bundle/Contents/Info.plist", "<plist/>\n"},
                                 {"Halation.ofx.bundle/Halation.ofx.bundle/Contents/MacOS/Halation.ofx", "ofx\n"}})},
                     {"halation-1.2.0-win.zip",
                      files_zip({{"Halation.ofx.bundle/Halation.ofx.bundle/Contents/Win64/Halation.ofx", "ofx\n"}})}}}});
    store.publish("Corvane/rigmaster", {{"v2.0.1", "Rigmaster 2.0.1", "Rigging for Blender.",
                                         {{"rigmaster-2.0.1.zip",
                                           files_zip({{"rigmaster/__init__.py", "bl_info = {'name': 'Rigmaster'}\n"},
                                                      {"extension/blender_manifest.toml", "id = 'rigmaster'\n"}})}}}});
    store.publish("Corvane/swift-cuts", {{"v1.1.0", "Swift Cuts 1.1.0", "Transitions for Resolve.",
                                          {{"swift-cuts-1.1.0.zip",
                                            files_zip({{"Transitions/Whip Pan.setting", "{}\n"},
                                                       {"Effects/Shake.setting", "{}\n"},
                                                       {"Generators/Flash.setting", "{}\n"},
                                                       {"Templates/Swift Cuts Intro.drt", "{}\n"},
                                                       {"System/swift-cuts.lua", "-- helpers\n"}})}}}});
    store.publish("Corvane/roomtone",
                  {{"v1.0.3", "Roomtone 1.0.3", "Room tone that matches.",
                    {{"roomtone-1.0.3-mac.zip",
                      files_zip({{"Components/Roomtone.component/Contents/Info.plist", "<plist/>\n"},
                                 {"VST3/Roomtone.vst3/Contents/Info.plist", "<plist/>\n"}})},
                     {"roomtone-1.0.3-win.zip", files_zip({{"VST3/Roomtone.vst3/Contents/x86_64-win/Roomtone.vst3", "vst\n"}})}}}});
    store.publish("Corvane/stemsplit", {{"v0.9.0", "Stemsplit 0.9.0", "Dialogue, music and effects apart.",
                                         {{"stemsplit-0.9.0.dmg", disk_image(scratch, "Stemsplit.app", "0.9.0")}}}});
    store.publish("Morvith/foley-bench",
                  {{"v1.0.0", "Foley Bench 1.0.0", "Foley recording.",
                    {{"foley-bench-1.0.0.pkg", package(scratch, "example.morvith.foleybench", "Foley Bench.app", "1.0.0")}}}});
    store.publish("Morvith/grain", {{"v1.0.0", "Morvith Grain 1.0.0", "Film grain.",
                                     {{"morvith-grain-1.0.0.zip", files_zip({{"Generators/Morvith Grain.setting", "{}\n"}})},
                                      {"morvith-grain-plates-1.0.0.zip", files_zip({{"Plates/35mm.exr", "exr\n"}})}}}});
    store.publish("Morvith/location-scout",
                  {{"v1.0.0", "Location Scout 1.0.0", "Scouting for Windows.",
                    {{"location-scout-1.0.0-setup.exe", windows_installer("Location Scout")}}}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 8) {
        std::fprintf(stderr,
                     "usage: corvane-demo-store OUTPUT CATALOG_FOLDER [LAUNCHER VERSION NEWER_LAUNCHER NEWER_VERSION "
                     "BUNDLE]\n");
        return 2;
    }
    try {
        NewerLauncher newer;
        if (argc == 8) {
            const fs::path bundle = argv[7];
            fs::remove_all(bundle);
            write_items(bundle.parent_path(), launcher_bundle(corvane::fixtures::read_file(argv[3]), argv[4]));
            newer = {argv[6], launcher_bundle(corvane::fixtures::read_file(argv[5]), argv[6])};
        }
        const fs::path output = argv[1];
        const fs::path building = output.string() + ".partial";
        fs::remove_all(building);
        fs::create_directories(building);
        Store store(building);
        corvane::fixtures::TempDir scratch;
        write_store(store, argv[2], scratch.path(), newer);
        // Whole or not at all: a reader never sees a half-written store.
        fs::remove_all(output);
        fs::rename(building, output);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane-demo-store: %s\n", error.what());
        return 1;
    }
    return 0;
}
