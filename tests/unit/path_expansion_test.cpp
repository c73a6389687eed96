// Catalog path texts: environment references and "~/", detection paths by install-location key,
// catalog paths made this computer's own, and the host applications a tool needs.
#include <gtest/gtest.h>

#include "paths/expand_env_vars.h"
#include "paths/expand_location_path.h"
#include "paths/missing_requirements.h"
#include "platform/system_root.h"
#include "kit/simulated_mac.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::ScopedEnv;

// Gives each test a simulated home (home, in_home) and system root (system, fusion), plus
// make_folder and make_file to fill them. The expected paths below are built from these helpers.
class PathExpansion : public ::testing::Test, protected kit::SimulatedMac {};

TEST_F(PathExpansion, ExpandsEnvironmentReferencesAndTheHomePrefix) {
    // A name with parentheses must still expand. NOT_SET is made absent for the test, so its
    // reference has to stay literal.
    ScopedEnv tool("CORVANE_TOOL(X86)", "C:\\Tools");
    ScopedEnv unset("NOT_SET", std::nullopt);
    ScopedEnv nested("CORVANE_NESTED", "%HOME%");
    const std::string h = home.path().string();
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"%HOME%/x", h + "/x"},
        {"%NOT_SET%/x", "%NOT_SET%/x"},
        {"%A B%/x", "%A B%/x"},
        {"%%HOME%%", "%" + h + "%"},
        {"%CORVANE_TOOL(X86)%\\a", "C:\\Tools\\a"},
        {"%CORVANE_NESTED%/x", "%HOME%/x"},  // values are not expanded again
        {"%HOME%%HOME%", h + h},
        {"%HOME", "%HOME"},
        {"%%", "%%"},
        {"100% %HOME%", "100% " + h},
        {"~/x", h + "/x"},
        {"~x", "~x"},
        {"~", "~"},
        {"/a/~/b", "/a/~/b"},
        {"", ""},
    };
    // Worked cases: in "%%HOME%%" the outer signs stay and the inner reference expands. In "100%
    // %HOME%" the lone % stays and the later reference expands. "~" alone, "~x" and an inner "/~/"
    // stay as written, because only a leading "~/" is the home prefix.
    for (const auto& c : cases) EXPECT_EQ(expand_env_vars(c.text), fs::path(c.expected)) << c.text;
}

TEST_F(PathExpansion, TheHomePrefixIsLookedAtAfterExpansion) {
    ScopedEnv tilde("CORVANE_TILDE", "~/y");
    // "~/y" only appears after expansion, yet the result is home/y. So the home prefix is checked
    // on the expanded text.
    EXPECT_EQ(expand_env_vars("%CORVANE_TILDE%"), home.path() / "y");
}

TEST_F(PathExpansion, LeavesAReferenceWhoseValueIsNotText) {
    ScopedEnv bad("CORVANE_BAD", std::string("a\xff"));
    // The value holds a byte that is not UTF-8, so the whole reference is kept as written instead
    // of being replaced.
    EXPECT_EQ(expand_env_vars("%CORVANE_BAD%/x"), fs::path("%CORVANE_BAD%/x"));
}

TEST_F(PathExpansion, CatalogPathsInSystemFoldersLieBelowTheSystemRoot) {
    const struct {
        fs::path mac;
        fs::path local;
    } cases[] = {
        {"/Applications/Corvane/Tool.app", system("/Applications/Corvane/Tool.app")},
        {"/Library/OFX/Plugins", system("/Library/OFX/Plugins")},
        {"/usr/bin/open", system("/usr/bin/open")},
        {"/Applications", system("/Applications")},
        {home.path() / "Applications/Tool.app", home.path() / "Applications/Tool.app"},
        {system("/Applications/Tool.app"), system("/Applications/Tool.app")},  // already mapped
        {"/tmp/x", "/tmp/x"},
        {"relative/Applications", "relative/Applications"},
        {"/", "/"},
    };
    // Paths in /Applications, /Library and /usr are moved below the system root. Home, /tmp,
    // relative and bare "/" paths stay as they are, and a path already below the root is not
    // mapped a second time.
    for (const auto& c : cases) EXPECT_EQ(local_path(c.mac), c.local) << c.mac;
}

TEST_F(PathExpansion, FirstExistingPathTakesTheFirstCandidateThatExists) {
    make_folder(in_home("Applications/Tool.app"));
    make_folder(system("/Applications/Corvane/Tool.app"));
    make_file(in_home("note.txt"));
    fs::create_symlink(home.path() / "gone", home.path() / "dangling");

    using Candidates = std::vector<std::string>;
    // The first candidate is missing, so the second wins even though the third also exists.
    // Candidate order decides, not where a path lies.
    EXPECT_EQ(first_existing_path(Candidates{"~/missing.app", "/Applications/Corvane/Tool.app", "~/Applications/Tool.app"}),
              system("/Applications/Corvane/Tool.app"));
    EXPECT_EQ(first_existing_path(Candidates{"%HOME%/note.txt"}), home.path() / "note.txt");
    // A dangling link counts as absent, so existence is judged by the link's target. An empty
    // candidate list gives nullopt.
    EXPECT_EQ(first_existing_path(Candidates{"~/dangling", "/Applications/Other.app"}), std::nullopt);
    EXPECT_EQ(first_existing_path(Candidates{}), std::nullopt);
}

TEST_F(PathExpansion, LocationPathsJoinThePiecesToEveryResolvedFolder) {
    make_folder(in_home("Library/Application Support/Blender/4.2"));
    make_folder(in_home("Library/Application Support/Blender/3.6"));
    const fs::path blender = in_home("Library/Application Support/Blender");
    const struct {
        std::string text;
        std::vector<fs::path> paths;
    } cases[] = {
        {"resolve_templates/Edit/Titles//Corvane", {fusion("Templates/Edit/Titles/Corvane")}},
        {"vst3", {system("/Library/Audio/Plug-Ins/VST3")}},
        {"vst3/", {system("/Library/Audio/Plug-Ins/VST3")}},
        {"corvane_data/a/b/", {in_home("Library/Application Support/Corvane/a/b")}},
        {"blender_addons/tool", {blender / "3.6/scripts/addons/tool", blender / "4.2/scripts/addons/tool"}},
        {"bogus/x", {}},
        {"VST3/x", {}},
        {"", {}},
    };
    // A text is a location key followed by pieces. "//" and a trailing "/" add no empty parts, and
    // an unknown key or a key in other case gives no paths. A key that resolves to several version
    // folders gives one joined path per folder; here 3.6 comes before 4.2 even though 4.2 was made
    // first.
    for (const auto& c : cases) EXPECT_EQ(expand_location_path(c.text), c.paths) << c.text;
}

TEST_F(PathExpansion, BlenderPathsAreEmptyWithoutBlender) {
    // With no version folder at all, a key that needs one gives an empty list, not the bare parent
    // folder.
    EXPECT_TRUE(expand_location_path("blender_extensions/tool").empty());
}

TEST_F(PathExpansion, MissingRequirementsNamesTheAbsentEditorsAsWritten) {
    // Missing names come back as written and in their order, duplicates included. "Fusion" and "
    // resolve" are never reported, while "RESOLVE" is reported and later cleared along with
    // "DaVinci Resolve".
    const std::vector<std::string> requires_ = {"DaVinci Resolve", "Blender", "Fusion", "RESOLVE", " resolve", "Blender"};
    EXPECT_EQ(missing_requirements(requires_),
              (std::vector<std::string>{"DaVinci Resolve", "Blender", "RESOLVE", "Blender"}));

    // Creating this bundle below the system root satisfies both names for that editor at once.
    make_folder(system("/Applications/DaVinci Resolve/DaVinci Resolve.app"));
    EXPECT_EQ(missing_requirements(requires_), (std::vector<std::string>{"Blender", "Blender"}));

    // A folder named like a version satisfies the remaining two entries. The next test shows that
    // other folder names do not.
    make_folder(in_home("Library/Application Support/Blender/4.1"));
    EXPECT_TRUE(missing_requirements(requires_).empty());
}

TEST_F(PathExpansion, BlenderFolderWithoutAVersionCountsAsMissing) {
    // Neither a folder with another name nor a file named like a version counts. The lower-case
    // name is reported just as it was written.
    make_folder(in_home("Library/Application Support/Blender/config"));
    make_file(in_home("Library/Application Support/Blender/4.0"));
    EXPECT_EQ(missing_requirements({"blender"}), std::vector<std::string>{"blender"});
}

}  // namespace
}  // namespace corvane
