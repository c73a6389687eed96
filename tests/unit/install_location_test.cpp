/*
 * Checks how install location keys turn into folders. A plain key names one folder, either joined
 * to the home folder or passed through system_path, while the two Blender keys give one folder
 * under each version folder found in the home's Blender folder. Called with only a key,
 * resolve_location takes the home from HOME. Called with an explicit optional home, an absent home
 * fails before the key is even looked up. every_install_location must equal the union of every
 * key's folders, and the table below feeds that union, so a key left out of the table fails that
 * test.
 */
#include "paths/install_location.h"

#include <gtest/gtest.h>

#include <set>

#include "paths/blender_version_dirs.h"
#include "platform/system_root.h"
#include "fixtures/fixtures.h"
#include "kit/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::ScopedEnv;
using kit::TempFolder;

// Home-relative prefix shared by the per-user Resolve keys. The system-wide Fusion folder in the
// table is written out in full, with a leading slash.
const std::string fusion = "Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion";

// One expected mapping: below_home joins folder to the temporary home; otherwise folder is an
// absolute path that system_path maps.
struct SingleFolderCase {
    std::string key;
    bool below_home;  // else a system folder
    std::string folder;
};

// Lists every single-folder key. The union test reuses this table, so a new non-Blender key must
// be added here too.
const SingleFolderCase single_folder_cases[] = {
    {"au", false, "/Library/Audio/Plug-Ins/Components"},
    {"aax", false, "/Library/Application Support/Avid/Audio/Plug-Ins"},
    {"vst3", false, "/Library/Audio/Plug-Ins/VST3"},
    {"ofx_plugins", false, "/Library/OFX/Plugins"},
    {"corvane_data", true, "Library/Application Support/Corvane"},
    {"corvane_shared", false, "/Library/Application Support/Corvane"},
    {"applications", false, "/Applications/Corvane"},
    {"resolve_lut", false, "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT"},
    {"resolve_system_fusion", false, "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion"},
    {"resolve_fuses", true, fusion + "/Fuses"},
    {"resolve_macros", true, fusion + "/Macros"},
    {"resolve_scripts", true, fusion + "/Scripts"},
    {"resolve_templates", true, fusion + "/Templates"},
    {"resolve_titles", true, fusion + "/Templates/Edit/Titles"},
    {"resolve_effects", true, fusion + "/Templates/Edit/Effects"},
    {"resolve_generators", true, fusion + "/Templates/Edit/Generators"},
    {"resolve_transitions", true, fusion + "/Templates/Edit/Transitions"},
};

TEST(ResolveLocation, EachKeyNamesItsOneFolder) {
    TempFolder home;
    // Points HOME at an empty temporary folder, so home-relative keys resolve inside it and the
    // existence check below means something.
    ScopedEnv home_env("HOME", home.path().native());
    for (const auto& c : single_folder_cases) {
        SCOPED_TRACE(c.key);
        const fs::path expected = c.below_home ? home / c.folder : system_path(c.folder);
        const auto folders = resolve_location(c.key);
        ASSERT_TRUE(folders) << error_text(folders.error());
        EXPECT_EQ(*folders, std::vector<fs::path>{expected});
        // Nothing has been created under the temporary home, so a folder found here was made by
        // resolving.
        EXPECT_FALSE(fs::exists(expected)) << "resolving must not create folders";
    }
}

TEST(ResolveLocation, KeysOutsideTheTableFailWithTheKey) {
    const fs::path home = "/home/someone";
    // Matching is byte for byte: a different case, surrounding spaces, the empty key, a bare
    // "blender" and an unknown host all fail.
    for (const std::string key : {"AU", "Resolve_LUT", " au", "au ", "", "blender", "Blender_addons", "nuke"}) {
        SCOPED_TRACE(key);
        // The home is passed explicitly, so any failure comes from the key and not from a missing
        // home.
        const auto folders = resolve_location(key, home);
        ASSERT_FALSE(folders);
        EXPECT_EQ(error_text(folders.error()), "Unknown install location \"" + key + "\" in the catalog");
    }
}

TEST(ResolveLocation, WithoutAHomeFolderEveryNonBlenderKeyFailsFirstOnTheHome) {
    // "au" names a system folder, yet it still fails without a home. "not-a-key" gets the home
    // error rather than the unknown-key error, because the home is checked first.
    for (const std::string key : {"au", "corvane_data", "resolve_titles", "not-a-key"}) {
        SCOPED_TRACE(key);
        const auto folders = resolve_location(key, std::nullopt);
        ASSERT_FALSE(folders);
        EXPECT_EQ(error_text(folders.error()), "Couldn't find your home folder");
    }
}

constexpr std::string_view no_blender =
    "Blender isn't set up on this computer yet — open Blender once, then install again";

TEST(ResolveLocation, BlenderKeysWithoutVersionFoldersFail) {
    TempFolder home;
    for (const std::string key : {"blender_addons", "blender_extensions"}) {
        SCOPED_TRACE(key);
        // Having no home at all and having a home with no Blender folder give the same message.
        for (const auto& h : {std::optional<fs::path>(), std::optional<fs::path>(home.path())}) {
            const auto folders = resolve_location(key, h);
            ASSERT_FALSE(folders);
            EXPECT_EQ(error_text(folders.error()), no_blender);
        }
    }
}

class BlenderFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(blender);
        // Only "4.2", "2.93" and "4.10" are real version folders. "config", the name with a
        // non-digit byte after its digit, and the plain file "4.1" must all be skipped.
        for (const char* version : {"4.2", "2.93", "config", "4.10", "7\xff"}) fs::create_directory(blender / version);
        fixtures::write_file(blender / "4.1", "a file, not a version");
        fs::create_directory(home / "elsewhere");
        // A symlink to an existing folder counts as a version; the dangling "6.0" link must not.
        fs::create_directory_symlink(home / "elsewhere", blender / "5.0");
        fs::create_directory_symlink(home / "missing", blender / "6.0");
    }

    TempFolder home;
    // Declared after home, so home is already constructed when this path is built from it.
    fs::path blender = home / "Library/Application Support/Blender";
};

TEST_F(BlenderFolders, VersionFoldersAreDigitNamedFoldersInByteOrder) {
    // Byte order puts "4.10" before "4.2" because '1' sorts before '2'; this is not numeric
    // version order.
    EXPECT_EQ(blender_version_dirs(home.path()),
              (std::vector<fs::path>{blender / "2.93", blender / "4.10", blender / "4.2", blender / "5.0"}));
}

TEST_F(BlenderFolders, BlenderKeysGiveOneFolderPerVersion) {
    const struct {
        std::string key;
        std::string below;
    } cases[] = {{"blender_addons", "scripts/addons"}, {"blender_extensions", "extensions/user_default"}};
    ScopedEnv home_env("HOME", home.path().native());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto folders = resolve_location(c.key);
        ASSERT_TRUE(folders) << error_text(folders.error());
        EXPECT_EQ(*folders, (std::vector<fs::path>{blender / "2.93" / c.below, blender / "4.10" / c.below,
                                                   blender / "4.2" / c.below, blender / "5.0" / c.below}));
    }
}

// Uninstall tidies folders only below these, so a key they missed would let it climb into the
// host application's own folders.
TEST_F(BlenderFolders, EveryInstallLocationIsEveryFolderOfEveryKey) {
    ScopedEnv home_env("HOME", home.path().native());
    std::set<fs::path> expected;
    for (const auto& c : single_folder_cases) expected.insert(resolve_location(c.key)->front());
    for (const char* key : {"blender_addons", "blender_extensions"}) {
        const auto folders = resolve_location(key);
        expected.insert(folders->begin(), folders->end());
    }
    const auto every = every_install_location(home.path());
    EXPECT_EQ(std::set<fs::path>(every.begin(), every.end()), expected);
    // Equal sizes show that every_install_location lists no folder twice.
    EXPECT_EQ(every.size(), expected.size());
    // Without a home the list is empty, system-level keys included.
    EXPECT_TRUE(every_install_location(std::nullopt).empty());
}

TEST(BlenderVersionDirs, NoneWithoutHomeOrReadableBlenderFolder) {
    EXPECT_TRUE(blender_version_dirs(std::nullopt).empty());
    TempFolder home;
    EXPECT_TRUE(blender_version_dirs(home.path()).empty());
    // A Blender path that is a file rather than a folder also yields no versions.
    fixtures::write_file(home / "Library/Application Support/Blender", "not a folder");
    EXPECT_TRUE(blender_version_dirs(home.path()).empty());
}

}  // namespace
}  // namespace corvane
